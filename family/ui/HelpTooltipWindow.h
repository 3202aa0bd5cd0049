#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

/** A window's tooltip window that exists only while the mouse is over the
    window. As long as one exists, JUCE's tooltip window checks the mouse
    every 123 ms and has the desktop check it every 100 ms, each check a round
    trip to the X server on Linux, whether the mouse is near or not; a tip
    shows only under the mouse anyway. With QM_TIPS set it is made at once,
    so that its audit runs as the window opens.

    Message thread only. The window watched and the tooltip window's parent
    may be different components (the whole plug-in window, the editor in it). */
class HoverHelpTooltips : private juce::MouseListener
{
public:
    /** parent: the component the tooltip window goes into when made. */
    explicit HoverHelpTooltips (juce::Component& parent);
    ~HoverHelpTooltips() override;

    /** Watches window (and all inside it) for the mouse; nullptr stops. */
    void watch (juce::Component* window);

    /** The tooltip window while the mouse is over the watched window, else nullptr. */
    HelpTooltipWindow* tooltipWindow() const noexcept { return tips.get(); }

private:
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    juce::Component& parent;
    juce::WeakReference<juce::Component> watched;
    std::unique_ptr<HelpTooltipWindow> tips;
};

} // namespace family
