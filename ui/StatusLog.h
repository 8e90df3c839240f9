#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A page's log of status lines: it only grows, takes no typing and no mouse, and looks
    as a disabled editor did, yet the keyboard reaches it and a screen reader reads it as
    "Status log": line by line through its text, and whole as its (read-only) value, which
    a reader says when the log takes the focus.
*/
class StatusLog final : public juce::TextEditor
{
public:
    StatusLog();

    /** Adds a line at the end, wherever the caret is. */
    void appendLine (const juce::String& line);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class Handler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLog)
};
