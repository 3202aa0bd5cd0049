/*
 * Plays the file from a little before the start, checks how many ticks were listened to, and only
 * then gathers the analyser's readings into the input from which the plan is made.
 */
#include "offline/LearnSession.h"

#include "analysis/LearnCore.h"
#include "offline/Messages.h"

namespace qmz::offline
{
LearnSession learnFromFile (InputAudio& in, std::int64_t start, const corvanel::MeterSettings& meter, std::ostream& err,
                            bool progress, const corvanel::PictureSettings* pictureSettings)
{
    LearnSession session;
    session.start = start;
    // The end is the file's length, but play() stops sooner once learnMaxTicks have been heard.
    // Ticks in the pre-roll settle the analyser and don't count towards that limit.
    session.heard = play (in, preRollStart (start, in.sampleRate), in.length, err, progress, "Learning", start,
                          corvanel::learnMaxTicks, nullptr, pictureSettings);
    if (corvanel::learnTooShort (session.heard.listenedTicks))
        fail (1, "Learn heard only " + fixed (session.heard.listenedTicks * EditorClock::tickSeconds, 1) +
                     " s of sound in " + quoted (in.path) + " from " + clockTime ((double) start / in.sampleRate) +
                     "; it needs at least three seconds.");

    // The readings come from the clock that play() left in the session, so this must follow the
    // playback.
    const auto input = corvanel::gatherLearnInput (session.heard.clock->before, meter.target, meter.mode,
                                                   meter.tolerance(), session.heard.listenedTicks);
    const auto outcome = corvanel::makeLearnPlan (input);
    session.plan = corvanel::planFromString (corvanel::planToString (outcome.plan));
    session.message = outcome.message;
    return session;
}
} // namespace qmz::offline
