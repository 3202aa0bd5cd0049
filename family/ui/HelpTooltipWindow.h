#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** A window's tooltip window: shows a control's tip after 700 ms, but only
    while pop-up help is on; the help button's own tip always shows. As a child
    of the window's top component it serves every component inside it.

    When the environment variable QM_TIPS is set (to anything, empty too), it
    prints once, 120 ms after construction, an audit of the window's visible
    controls and their help texts to standard output.

    Message thread only: JUCE's tooltip timer calls getTipFor there, and the
    auditor's timer prints there. Neither holds the window alive: the auditor
    keeps only a weak reference and dies with this object. */
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent);
    ~HelpTooltipWindow() override;

    /** The base class's tip for c while help is on or c is a HelpButton, else
        an empty text (no tip). */
    juce::String getTipFor (juce::Component& c) override;

    /** Runs the audit once, when its timer first fires. */
    class Auditor : public juce::Timer
    {
    public:
        explicit Auditor (juce::Component* windowToAudit);
        ~Auditor() override;

        void timerCallback() override;

    private:
        juce::WeakReference<juce::Component> window;
    };

    Auditor auditor;
};

} // namespace family
