#include "cli/GraphPicture.h"

#include "cli/Format.h"
#include "picture/GraphDrawing.h"

#include <juce_graphics/juce_graphics.h>

#include <mutex>

namespace qmz::cli
{
namespace fs = std::filesystem;

std::optional<PictureRequest> pictureRequest (const Options& o, const fs::path& input)
{
    // Without --picture the result is empty, but a lone --scale or --dark is refused, not silently
    // ignored.
    const auto path = o.get ("--picture");
    if (!path)
    {
        if (o.get ("--scale"))
            fail (2, "--scale sets the size of the picture: give --picture FILE.png too.");
        if (o.flags.count ("--dark") != 0)
            fail (2, "--dark draws the picture in the dark theme: give --picture FILE.png too.");
        return std::nullopt;
    }
    PictureRequest request;
    request.path = *path;
    if (request.path.empty())
        fail (2, "The option --picture needs a file name.");
    // The ending is compared in lower case, so "Graph.PNG" passes and "graph.jpg" does not.
    if (lower (request.path.extension().string()) != ".png")
        fail (2, "Cannot write " + quoted (request.path) + ": name the picture .png.");
    checkOutputPath (request.path, input, "--picture");
    if (const auto scale = o.get ("--scale"))
    {
        // Both limits are accepted: 1 and 2.5 pass, 2.6 is refused.
        double value = 0.0;
        if (!parseNumber (*scale, value) || value < minPictureScale || value > maxPictureScale)
            fail (2, "The option --scale needs a number from 1 to 2.5, not \"" + *scale + "\".");
        request.scale = (float) value;
    }
    request.dark = o.flags.count ("--dark") != 0;
    return request;
}

corvanel::PictureSettings pictureSettings (const corvanel::MeterSettings& meter)
{
    corvanel::PictureSettings s;
    s.mode = meter.mode;
    s.averageIndex = meter.averageIndex;
    s.toleranceIndex = meter.toleranceIndex;
    s.target = meter.target;
    return s;
}

GraphRecord graphRecord (const corvanel::Picture& picture, bool held, const corvanel::MeterSettings& settings,
                         double sampleRate)
{
    GraphRecord r;
    r.setPicture (picture, held);
    r.mode = settings.mode;
    r.toleranceIndex = settings.toleranceIndex;
    r.averageIndex = settings.averageIndex;
    r.target = settings.target;
    r.analysisRate = sampleRate;
    r.nextStep = corvanel::nextStepOf (false, r.suggested, r.applied);
    r.showCardContents = true;
    // A still picture has no calm to keep: it marks the problems of the very curve it draws, not the ones the
    // window would still be showing from a few seconds before.
    r.shownProblems.clear();
    if (picture.hasSignal)
        r.shownProblems = corvanel::findProblems (picture.deviation, settings.tolerance(), corvanel::markedProblems,
                                                  picture.measurable);
    return r;
}

void showVerdict (GraphRecord& record, const corvanel::Verdict& verdict)
{
    record.averagedDb = verdict.averaged;
    record.hasSignal = verdict.hasSignal;
    record.offDb = verdict.offDb;
    record.shownProblems = verdict.problems;
}

void writePicture (PendingFile& file, GraphRecord record, const PictureRequest& request)
{
    // The record is a copy, so the caller's theme is untouched.
    record.dark = request.dark;
    juce::Image image;
    {
        // Text goes through one set of typefaces, made on first use, and FreeType's faces, neither of which may be
        // used by two threads at once: a batch draws one picture at a time.
        static std::mutex drawing;
        const std::lock_guard<std::mutex> hold (drawing);
        image = graph::renderEditor (record, request.scale);
    }
    bool written = false;
    {
        // The inner scope ends the stream before finish or failWriting is called, which is why the
        // outcome is kept in written.
        const auto out = file.stream();
        written = juce::PNGImageFormat().writeImageToStream (image, *out);
    }
    if (!written)
        file.failWriting();
    file.finish();
}
} // namespace qmz::cli
