#include "PageControls.h"

#if JUCE_WINDOWS
 #include "platform/native/WindowsHeaders.h"
#endif

#include <algorithm>
#include <utility>

//==============================================================================
namespace announcements
{
    namespace
    {
        std::function<void (const juce::String&)>& receiver()
        {
            static std::function<void (const juce::String&)> r;
            return r;
        }
    }

    void post (const juce::String& text)
    {
        if (text.isEmpty())
            return;

        if (auto& r = receiver())
        {
            r (text);
            return;
        }

        // On Windows the framework speaks it through the system's voice while a screen
        // reader or another accessibility client is active, and does nothing otherwise.
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
    }

    void setReceiver (std::function<void (const juce::String&)> r)
    {
        receiver() = std::move (r);
    }
}

//==============================================================================
namespace
{
    int doubleClickTimeOverride = -1;
}

void overrideDoubleClickTime (int milliseconds)
{
    doubleClickTimeOverride = milliseconds;
}

int doubleClickTime()
{
    if (doubleClickTimeOverride >= 0)
        return doubleClickTimeOverride;

   #if JUCE_WINDOWS
    // GetDoubleClickTime: the user's setting in milliseconds (500 unless changed); the
    // framework itself keeps a fixed 400 there.
    return (int) GetDoubleClickTime();
   #else
    return juce::MouseEvent::getDoubleClickTimeout();
   #endif
}

namespace
{
    double nowMs()  { return juce::Time::getMillisecondCounterHiRes(); }

    // A key held down repeats every few tens of milliseconds after a delay of at most a
    // second (on Windows as further WM_KEYDOWN messages with no WM_KEYUP between them); a press this long after the last one is a new press even if its release
    // was never seen (the window lost the focus meanwhile).
    constexpr double heldKeyRepeatLimitMs = 1500.0;

    // The X server sends a held key's repeats as a release and a press at the same
    // moment, and the framework does not always tell them from real ones: a press that
    // follows a release this closely is a repeat, since no hand is that fast.
    constexpr double repeatReleaseGapMs = 40.0;
}

//==============================================================================
PressGuard::~PressGuard()
{
    for (auto& b : watched)
        if (b != nullptr)
            b->removeKeyListener (this);
}

void PressGuard::watch (juce::Button& button)
{
    // Listeners added later are asked first, so this comes before the button's own
    // handling of Return.
    button.addKeyListener (this);
    watched.emplace_back (&button);
}

void PressGuard::captionChanged (juce::Button& button)
{
    times[&button].captionChanged = nowMs();
}

bool PressGuard::accept (juce::Button& button)
{
    auto& t = times[&button];
    const auto now = nowMs();
    const auto window = (double) doubleClickTime();

    if (now - t.captionChanged < window || now - t.lastPress < window)
        return false;

    t.lastPress = now;
    return true;
}

bool PressGuard::isPressKey (const juce::KeyPress& key)
{
    return key.getModifiers().withoutMouseButtons() == juce::ModifierKeys()
        && (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey));
}

bool PressGuard::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    auto* button = dynamic_cast<juce::Button*> (origin);

    if (button == nullptr || ! isPressKey (key) || ! button->isEnabled())
        return false;

    const auto now = nowMs();
    const auto repeat = (pressKeyHeld && now - lastPressKeyTime < heldKeyRepeatLimitMs)
                     || now - lastReleaseTime < repeatReleaseGapMs;
    pressKeyHeld = true;
    lastPressKeyTime = now;

    // The click runs through the button's onClick, and so through accept().
    if (! repeat)
        button->triggerClick();

    return true;
}

bool PressGuard::keyStateChanged (bool isKeyDown, juce::Component*)
{
    if (! isKeyDown
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey)
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
    {
        if (std::exchange (pressKeyHeld, false))
            lastReleaseTime = nowMs();
    }

    return false;
}

//==============================================================================
FocusPlacer::FocusPlacer (juce::Component& p, std::vector<juce::Component*> c, juce::Component& f)
    : page (p), candidates (std::move (c)), fallback (f)
{
}

FocusPlacer::~FocusPlacer()
{
    cancelPendingUpdate();
}

void FocusPlacer::screenChanged()
{
    triggerAsyncUpdate();
}

void FocusPlacer::handleAsyncUpdate()
{
    if (focusBelongsHere())
        placeNow();
}

bool FocusPlacer::focusBelongsHere() const
{
    if (! page.isShowing())
        return false;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // The window itself holds the focus when no control does.
    return focused == nullptr
        || focused == page.getTopLevelComponent()
        || focused == &page
        || page.isParentOf (focused)
        || focused->getTopLevelComponent() != page.getTopLevelComponent();
}

void FocusPlacer::placeNow()
{
    for (auto* c : candidates)
    {
        if (c->isEnabled() && c->isVisible())
        {
            c->grabKeyboardFocus();
            return;
        }
    }

    fallback.grabKeyboardFocus();
}

void FocusPlacer::beforeDisabling (juce::Component& control)
{
    if (control.hasKeyboardFocus (true))
        fallback.grabKeyboardFocus();
}

//==============================================================================
ReadingOrder::ReadingOrder (std::vector<juce::Component*> c)
    : components (std::move (c))
{
}

std::vector<juce::Component*> ReadingOrder::shown() const
{
    std::vector<juce::Component*> result;

    for (auto* c : components)
        if (c->isVisible())
            result.push_back (c);

    return result;
}

juce::Component* ReadingOrder::getDefaultComponent (juce::Component*)
{
    const auto all = shown();
    return all.empty() ? nullptr : all.front();
}

juce::Component* ReadingOrder::getNextComponent (juce::Component* current)
{
    const auto all = shown();
    const auto it = std::find (all.begin(), all.end(), current);
    return it == all.end() || std::next (it) == all.end() ? nullptr : *std::next (it);
}

juce::Component* ReadingOrder::getPreviousComponent (juce::Component* current)
{
    const auto all = shown();
    const auto it = std::find (all.begin(), all.end(), current);
    return it == all.end() || it == all.begin() ? nullptr : *std::prev (it);
}

std::vector<juce::Component*> ReadingOrder::getAllComponents (juce::Component*)
{
    return shown();
}

//==============================================================================
void setCaption (juce::Button& button, const juce::String& caption)
{
    if (button.getButtonText() == caption)
        return;

    button.setButtonText (caption);

    if (auto* handler = button.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

void makeReadableLog (juce::TextEditor& log)
{
    // Enabled, so that it can hold the keyboard focus and a screen reader reads it as
    // available text; read-only, so it takes no typing; and no mouse, as when it was
    // disabled. An enabled editor draws an outline that the disabled one did not: it
    // is made transparent, so the page looks as before.
    log.setEnabled (true);
    log.setReadOnly (true);
    log.setCaretVisible (false);
    log.setInterceptsMouseClicks (false, false);
    log.setWantsKeyboardFocus (true);
    log.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    log.setTitle ("Status log");
}
