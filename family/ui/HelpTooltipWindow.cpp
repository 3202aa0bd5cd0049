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
    stopTimer();
    if (auto* w = window.get())
    {
        std::fputs (tooltipAuditHeader (*w).c_str(), stdout);
        auditTooltips (*w, 0);
        std::fflush (stdout);
    }
}

} // namespace family
