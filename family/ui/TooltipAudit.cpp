/*
 * Lists the visible controls below a component as text, one line each, with their bounds and help
 * text or a note that there is none. appendAudit() recurses through the tree and appends to one
 * string, which tooltipAudit() returns and auditTooltips() prints to stdout. The starting
 * component itself gets no line.
 */
#include "family/ui/TooltipAudit.h"

#include <cstdio>
#include <typeinfo>

namespace family
{

namespace
{
    template <typename... Args>
    std::string printed (const char* format, Args... args)
    {
        // The first call only measures the text; a negative result, meaning a format error,
        // becomes length 0.
        const int size = std::snprintf (nullptr, 0, format, args...);
        std::string text ((size_t) juce::jmax (size, 0), '\0');
        std::snprintf (text.data(), text.size() + 1, format, args...);
        return text;
    }

    bool isControl (juce::Component& c)
    {
        // The TooltipClient test brings in custom controls such as SegmentedSwitch, which is none
        // of the other three.
        return dynamic_cast<juce::Slider*> (&c) != nullptr || dynamic_cast<juce::Button*> (&c) != nullptr ||
               dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::TooltipClient*> (&c) != nullptr;
    }

    void appendAudit (juce::Component& parent, int depth, std::string& out)
    {
        for (auto* child : parent.getChildren())
        {
            // Skipping a child here skips everything below it as well.
            if (!child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
                continue;

            if (!isControl (*child))
            {
                // A plain container prints no line but still adds a level, so its controls are
                // indented by two more spaces.
                appendAudit (*child, depth + 1, out);
                continue;
            }

            juce::String tip;
            if (auto* client = dynamic_cast<juce::TooltipClient*> (child))
                tip = client->getTooltip();

            // A slider's own text box and buttons carry no help of their own.
            if (tip.isEmpty() && dynamic_cast<juce::Slider*> (&parent) != nullptr)
                continue;

            juce::String text;
            if (auto* button = dynamic_cast<juce::Button*> (child))
                text = button->getButtonText();

            const std::string indent ((size_t) depth * 2, ' ');
            // typeid on the dereferenced pointer gives the child's actual class, spelled as the
            // compiler's runtime spells it.
            out += printed ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n", indent.c_str(), typeid (*child).name(), child->getX(),
                            child->getY(), child->getWidth(), child->getHeight(), text.toRawUTF8(),
                            tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
            appendAudit (*child, depth + 1, out);
        }
    }
} // namespace

std::string tooltipAuditHeader (juce::Component& window)
{
    return printed ("--- help text audit of %s (%dx%d)\n", typeid (window).name(), window.getWidth(),
                    window.getHeight());
}

std::string tooltipAudit (juce::Component& parent, int depth)
{
    std::string out;
    appendAudit (parent, depth, out);
    return out;
}

void auditTooltips (juce::Component& parent, int depth)
{
    std::fputs (tooltipAudit (parent, depth).c_str(), stdout);
}

} // namespace family
