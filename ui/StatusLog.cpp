#include "StatusLog.h"

#include <algorithm>

//==============================================================================
/*  The framework's own handler for an editor offers its text alone; this one offers the
    same text and, as the value, the whole log, read-only. Role and title are those the
    framework gives a read-only editor.
*/
class StatusLog::Handler final : public juce::AccessibilityHandler
{
public:
    explicit Handler (StatusLog& logToRead)
        : juce::AccessibilityHandler (logToRead, juce::AccessibilityRole::staticText, {},
                                      Interfaces (std::make_unique<Value> (logToRead), std::make_unique<Text> (logToRead),
                                                  nullptr, nullptr))
    {
    }

private:
    struct Value final : public juce::AccessibilityTextValueInterface
    {
        explicit Value (StatusLog& l) : log (l) {}

        bool isReadOnly() const override                              { return true; }
        juce::String getCurrentValueAsString() const override         { return log.getText(); }
        void setValueAsString (const juce::String&) override          {}

        StatusLog& log;
    };

    struct Text final : public juce::AccessibilityTextInterface
    {
        explicit Text (StatusLog& l) : log (l) {}

        bool isDisplayingProtectedText() const override               { return false; }
        bool isReadOnly() const override                              { return true; }
        int getTotalNumCharacters() const override                    { return log.getTotalNumChars(); }
        juce::Range<int> getSelection() const override                { return log.getHighlightedRegion(); }
        void setSelection (juce::Range<int> r) override               { log.setHighlightedRegion (r); }
        int getTextInsertionOffset() const override                   { return log.getCaretPosition(); }
        juce::String getText (juce::Range<int> r) const override      { return log.getTextInRange (r); }
        void setText (const juce::String&) override                   {}

        juce::RectangleList<int> getTextBounds (juce::Range<int> range) const override
        {
            juce::RectangleList<int> onScreen;

            for (const auto& r : log.getTextBounds (range))
                onScreen.add (log.localAreaToGlobal (r));

            return onScreen;
        }

        int getOffsetAtPoint (juce::Point<int> point) const override
        {
            return log.getTextIndexAt (log.getLocalPoint (nullptr, point));
        }

        StatusLog& log;
    };
};

//==============================================================================
StatusLog::StatusLog()
{
    // Enabled, so that it can hold the keyboard focus and a screen reader reads it as
    // available text; read-only, so it takes no typing; and no mouse, as when it was
    // disabled. An enabled editor draws an outline that the disabled one did not: it
    // is made transparent, so the page looks as before.
    setReadOnly (true);
    setCaretVisible (false);
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (true);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setTitle ("Status log");
}

void StatusLog::appendLine (const juce::String& line)
{
    moveCaretToEnd();
    insertTextAtCaret (line);
    insertTextAtCaret ("\n");
}

std::unique_ptr<juce::AccessibilityHandler> StatusLog::createAccessibilityHandler()
{
    return std::make_unique<Handler> (*this);
}
