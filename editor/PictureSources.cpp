/*
 * Gathers the processor's current state for one tick of the picture into a single value. Choice
 * parameters pass through choiceIndex, which bounds them, and the processor then turns the
 * target's index into a curve.
 */
#include "editor/PictureSources.h"

#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Every choice parameter's index, held within its choices.
int choiceIndex (CorvanelProcessor& p, const char* id)
{
    const auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (id));
    // An id that is not a choice parameter gives a count of 1, which leaves 0 as the sole valid
    // index.
    return family::choiceIndex (p.parameters.getRawParameterValue (id),
                                parameter != nullptr ? parameter->choices.size() : 1);
}

} // namespace

PictureSources pictureSources (CorvanelProcessor& processor, bool editMode, const corvanel::Spectrum& shapingDb)
{
    PictureSources s;
    s.samplesProcessed = processor.samplesProcessed.load();
    // The taps are handed over by address, so the processor must outlive the returned value.
    s.beforeTap = &processor.beforeTap;
    s.afterTap = &processor.afterTap;
    s.analysisRate = processor.analysisRate;
    s.showAfter = choiceIndex (processor, parameterIds::view) == 1;

    auto& settings = s.settings;
    settings.mode = processor.mode();
    settings.averageIndex = choiceIndex (processor, parameterIds::avg);
    settings.toleranceIndex = choiceIndex (processor, parameterIds::tol);
    settings.target = processor.currentCurve (choiceIndex (processor, parameterIds::target));
    settings.editMode = editMode;
    settings.shapingDb = shapingDb;

    s.activity = processor.liveActivity();
    return s;
}
