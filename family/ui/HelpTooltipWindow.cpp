/*
 * Makes and drops a tooltip window as the mouse enters and leaves a watched window, and filters
 * its tips by the help setting. watch() registers the mouse listener, mouseEnter builds the
 * HelpTooltipWindow and mouseExit destroys it. With QM_TIPS set it is built in the constructor and
 * survives the exit, so the auditor's timer can fire.
 */
#include "family/ui/HelpTooltipWindow.h"

#include "family/ui/HelpButton.h"
#include "family/ui/HelpSetting.h"
#include "family/ui/TooltipAudit.h"

#include <cstdio>
#include <cstdlib>

namespace family
{

namespace
{
    constexpr int tipDelayMs = 700;
    constexpr int auditDelayMs = 120;
} // namespace

HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent)
    : juce::TooltipWindow (parent, tipDelayMs), auditor (parent)
{
    if (std::getenv ("QM_TIPS") != nullptr)
        auditor.startTimer (auditDelayMs);
}

HelpTooltipWindow::~HelpTooltipWindow() = default;

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    if (helpOn() || dynamic_cast<HelpButton*> (&c) != nullptr)
        return juce::TooltipWindow::getTipFor (c);
    return {};
}

HelpTooltipWindow::Auditor::Auditor (juce::Component* windowToAudit) : window (windowToAudit) {}

HelpTooltipWindow::Auditor::~Auditor()
{
    stopTimer();
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // JUCE timers repeat until stopped, so stopping here makes the audit run once.
    stopTimer();
    if (auto* w = window.get())
    {
        std::fputs (tooltipAuditHeader (*w).c_str(), stdout);
        auditTooltips (*w, 0);
        std::fflush (stdout);
    }
}

HoverHelpTooltips::HoverHelpTooltips (juce::Component& parentIn) : parent (parentIn)
{
    if (std::getenv ("QM_TIPS") != nullptr)
        tips = std::make_unique<HelpTooltipWindow> (&parent);
}

HoverHelpTooltips::~HoverHelpTooltips()
{
    // The watched window keeps a plain pointer to this listener, which must be removed before this
    // object goes.
    watch (nullptr);
}

void HoverHelpTooltips::watch (juce::Component* window)
{
    if (window == watched.get())
        return;
    if (auto* old = watched.get())
        old->removeMouseListener (this);
    watched = window;
    if (window != nullptr)
        window->addMouseListener (this, true);
}

void HoverHelpTooltips::mouseEnter (const juce::MouseEvent&)
{
    if (tips == nullptr)
        tips = std::make_unique<HelpTooltipWindow> (&parent);
}

void HoverHelpTooltips::mouseExit (const juce::MouseEvent& e)
{
    // Moving from one component to another inside the window exits the first: only leaving the window counts.
    auto* window = watched.get();
    // The position is relative to the component that was left, so it is converted first: (-1, 5)
    // in a child at (100, 40) is (99, 45) in the window, still inside.
    if (window == nullptr || window->getLocalBounds().contains (e.getEventRelativeTo (window).getPosition()))
        return;
    if (std::getenv ("QM_TIPS") == nullptr)
        tips.reset();
}

} // namespace family
