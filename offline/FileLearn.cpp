/*
 * Plays the input through play() with the analyser listening, then turns what was heard into a
 * plan, returned together with that playback. One route takes its plan from the Learn session the
 * playback carries; the other gathers frames in a log and plans from those. Both test for enough
 * sound before planning, and since fail() throws, a caller never receives a result without a plan.
 */
#include "offline/FileLearn.h"

#include "offline/Messages.h"

namespace qmz::offline
{
FileLearn learnFromFile (InputAudio& in, std::int64_t start, const corvanel::MeterSettings& meter, std::ostream& err,
                         bool progress, const corvanel::PictureSettings* pictureSettings)
{
    FileLearn session;
    session.start = start;
    session.heard = play (in, preRollStart (start, in.sampleRate), in.length, err, progress, "Learning", start,
                          corvanel::learnMaxTicks, nullptr, pictureSettings);
    auto& learn = session.heard.learn;
    if (learn.tooShort())
        fail (1, "Learn heard only " + fixed (learn.frames() * AudioTimeClock::tickSeconds, 1) + " s of sound in " +
                     quoted (in.path) + " from " + clockTime ((double) start / in.sampleRate) +
                     "; it needs at least three seconds.");

    const auto outcome = learn.finish (session.heard.clock->before, meter.target, meter.mode, meter.tolerance());
    session.plan = corvanel::planFromString (corvanel::planToString (outcome.plan));
    session.message = outcome.message;
    session.frames = learn.frames();
    return session;
}

FileLearn learnFromWholeFile (InputAudio& in, const corvanel::MeterSettings& meter, std::ostream& err, bool progress,
                              const corvanel::PictureSettings* pictureSettings)
{
    FileLearn session;
    corvanel::FrameLog log;
    log.keepFrames = true;
    // The -1 and 0 stand where learnFromFile gives its start and tick limit; here the frames are
    // read from the log instead.
    session.heard =
        play (in, 0, in.length, err, progress, "Learning", -1, 0, nullptr, pictureSettings, false, nullptr, &log);
    // Set by hand, in samples, because this playback was given no start to listen from.
    session.heard.listenedFrom = 0;
    session.heard.listenedTo = in.length;
    // Capped before narrowing to int, so a very long file's count cannot wrap and pass for too
    // little sound.
    if (corvanel::learnTooShort ((int) std::min<std::int64_t> (log.count, corvanel::learnMaxTicks)))
        fail (1, "Learn heard only " + fixed ((double) log.count * AudioTimeClock::tickSeconds, 1) + " s of sound in " +
                     quoted (in.path) + "; it needs at least three seconds.");
    const auto outcome = corvanel::makeLearnPlan (
        corvanel::learnInputOfLog (log, in.sampleRate, meter.target, meter.mode, meter.tolerance()));
    session.plan = corvanel::planFromString (corvanel::planToString (outcome.plan));
    session.message = outcome.message;
    session.frames = log.count;
    return session;
}
} // namespace qmz::offline
