#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace family
{

/** The developer's help-text audit of a window (see HelpTooltipWindow):
    every visible control with its place, size, text and tip. Message thread
    only: it walks live components. It changes nothing. */

/** Prints the audit lines of parent's children, recursively, to standard
    output. */
void auditTooltips (juce::Component& parent, int depth);

/** The lines auditTooltips() prints, one per visible control (a Slider,
    Button or ComboBox, or any TooltipClient) at least 4 × 4 px:
    indentation, raw type name padded to 28, x,y in its parent, w x h, the
    button text in brackets, the tip or "NO HELP TEXT". */
std::string tooltipAudit (juce::Component& parent, int depth);

/** The header line of the audit of window. */
std::string tooltipAuditHeader (juce::Component& window);

} // namespace family
