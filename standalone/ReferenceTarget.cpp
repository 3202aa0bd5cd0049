/*
 * Measures the recordings one after another, combines the measurements into one curve, saves it in
 * the target folder and only then hands it to the processor and switches the target parameter. An
 * empty list, a failed save or a ToolError while reading ends the work before that switch, so the
 * processor keeps the target it had.
 */
#include "standalone/ReferenceTarget.h"

#include "library/TargetLibrary.h"
#include "offline/Messages.h"
#include "offline/Playback.h"
#include "offline/References.h"
#include "plugin/ParameterIds.h"

#include <sstream>

namespace qmz::standalone
{
std::string makeTargetFromFiles (CorvanelProcessor& processor, const std::vector<std::filesystem::path>& files)
{
    if (files.empty())
        return "Choose one or more recordings to make a target from.";
    // The parameter is read as a float, so above 0.5 counts as speech; the flag goes into both the
    // combining and the saved target.
    const bool speech = processor.parameters.getRawParameterValue (parameterIds::mode)->load() > 0.5f;
    std::string name = corvanel::TargetLibrary::cleanName (files.front().stem().string());
    if (name.empty())
        name = "Reference";
    // With three files and a first name of "Intro", the text to clean is "Intro and 2 more".
    if (files.size() > 1)
        name = corvanel::TargetLibrary::cleanName (name + " and " + std::to_string (files.size() - 1) + " more");
    try
    {
        std::vector<offline::ReferenceBalance> refs;
        std::ostringstream notes;
        for (const auto& file : files)
        {
            auto in = offline::openInput (file, notes);
            refs.push_back (offline::referenceBalance (*in, notes, false));
        }
        const auto t = offline::combineReferences (refs, offline::Combine::median,
                                                   speech ? corvanel::Mode::Speech : corvanel::Mode::Music, name);
        const auto folder = corvanel::TargetLibrary::folder();
        if (folder.empty() || !corvanel::TargetLibrary::save (folder, name, t.curve, speech))
            return "Could not save the target. Is the folder writable?";
        // The curve goes in before the parameter changes, so whoever is notified of the change
        // finds it there.
        processor.setReference (t.curve);
        auto* target = processor.parameters.getParameter (parameterIds::target);
        // setValueNotifyingHost takes a normalised value, hence the conversion.
        target->setValueNotifyingHost (target->convertTo0to1 (5.0f));

        std::string text = "Saved as " + name + " from " + std::to_string (files.size()) +
                           (files.size() == 1 ? " recording" : " recordings") + ", now in use. It is in My targets";
        if (files.size() > 2)
        {
            // The distances are used with the indices of files, as refs was filled in that order;
            // on a tie the earliest file is named.
            const auto odd =
                (size_t) (std::max_element (t.distanceDb.begin(), t.distanceDb.end()) - t.distanceDb.begin());
            text += "; the farthest from it is " + files[odd].filename().string() + " (" +
                    offline::fixed (t.distanceDb[odd], 1) + " dB)";
        }
        return text + ".";
    }
    catch (const offline::ToolError& e)
    {
        return e.message;
    }
}
} // namespace qmz::standalone
