#include "MainComponent.h"

#include <utility>

namespace
{
    /** A tab as a screen reader reads it: a button named like its tab, selectable, and
        selected while its page shows; pressing or selecting it shows its page. */
    class SelectableTab final : public juce::TabBarButton
    {
    public:
        using juce::TabBarButton::TabBarButton;

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return std::make_unique<Handler> (*this);
        }

    private:
        void choose()  { owner.setCurrentTabIndex (getIndex()); }

        // UI Automation's SelectionItem pattern selects through the press action (and
        // the toggle action, which is left out so that a selection is one change).
        struct Handler final : public juce::AccessibilityHandler
        {
            explicit Handler (SelectableTab& t)
                : juce::AccessibilityHandler (t, juce::AccessibilityRole::button,
                                              juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                      [&t] { t.choose(); })),
                  tab (t)
            {
            }

            juce::String getTitle() const override  { return tab.getButtonText(); }

            juce::AccessibleState getCurrentState() const override
            {
                // Focusable as every element the framework lists (it lists no other); the
                // keyboard reaches the tab bar, and Left and Right choose the tab.
                auto state = juce::AccessibleState().withFocusable().withSelectable();
                return tab.isFrontTab() ? state.withSelected() : state;
            }

            SelectableTab& tab;
        };
    };
}

//==============================================================================
TabView::TabView (ProgramExit& exit)
    : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtBottom),
      loggingPage (exit)
{
    const auto tabColour = findColour (juce::ResizableWindow::backgroundColourId);

    addTab ("Logging", tabColour, &loggingPage, false);
    addTab ("Backup & Reset", tabColour, &resetPage, false);
    setCurrentTabIndex (0);

    // The tab bar takes the focus after the page's controls; Left and Right then switch.
    getTabbedButtonBar().setWantsKeyboardFocus (true);
    getTabbedButtonBar().setTitle ("Tabs");

    // The bar's other parts (what it draws behind the front tab) mean nothing to a reader.
    for (auto* part : getTabbedButtonBar().getChildren())
        if (dynamic_cast<juce::TabBarButton*> (part) == nullptr)
            part->setAccessible (false);
}

TabView::~TabView() = default;

juce::TabBarButton* TabView::createTabButton (const juce::String& tabName, int)
{
    return new SelectableTab (tabName, getTabbedButtonBar());
}

void TabView::currentTabChanged (int newCurrentTabIndex, const juce::String&)
{
    // UI Automation tells this as the tab's ElementSelected event.
    if (auto* tab = getTabbedButtonBar().getTabButton (newCurrentTabIndex))
        if (auto* handler = tab->getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

std::unique_ptr<juce::AccessibilityHandler> TabView::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

//==============================================================================
MainComponent::MainComponent (ProgramExit& exit)
    : tabView (exit)
{
    addAndMakeVisible (tabView);

    if (const auto size = sizeForDisplays (juce::Desktop::getInstance().getDisplays().displays))
        setSize (size->getWidth(), size->getHeight());

    addKeyListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

MainComponent::~MainComponent()
{
    if (window != nullptr)
        window->removeKeyListener (this);

    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    removeKeyListener (this);
}

//==============================================================================
juce::Component* MainComponent::focusMarkTarget() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (! focusFromKeyboard || focused == nullptr || ! isParentOf (focused) || ! focused->isShowing())
        return nullptr;

    auto& bar = tabView.getTabbedButtonBar();

    if (focused == &bar)
        return bar.getTabButton (bar.getCurrentTabIndex());

    return focused;
}

juce::Rectangle<float> MainComponent::focusMarkBounds() const
{
    auto* target = focusMarkTarget();

    if (target == nullptr)
        return {};

    const auto area = getLocalArea (target, target->getLocalBounds()).toFloat();

    // Around a control, in the gap that the grid leaves; inside a tab, which touches
    // the window's edge.
    if (dynamic_cast<juce::TabBarButton*> (target) != nullptr)
        return area.reduced (3.0f);

    return area.expanded (3.0f).getIntersection (getLocalBounds().toFloat().reduced (1.0f));
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    const auto mark = focusMarkBounds();

    if (mark.isEmpty())
        return;

    // An outline in the caption colour, which stands out against the window and the
    // buttons alike; not a change of colour alone.
    g.setColour (findColour (juce::TextButton::textColourOffId));
    g.drawRoundedRectangle (mark, 4.0f, 2.0f);
}

void MainComponent::globalFocusChanged (juce::Component* focused)
{
    repaint();

    // The window takes the focus itself when it opens or is activated again, and no Tab
    // leads on from there: it goes on to what the shown page asks for.
    if (focused != nullptr && focused == getTopLevelComponent() && focused != this)
    {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)]
        {
            if (safe != nullptr && juce::Component::getCurrentlyFocusedComponent() == safe->getTopLevelComponent())
                safe->focusShownPage();
        });
    }
}

void MainComponent::focusShownPage()
{
    if (tabView.getCurrentTabIndex() == 0)
        tabView.loggingPage.focusWhatTheScreenAsksFor();
    else
        tabView.resetPage.focusWhatTheScreenAsksFor();
}

void MainComponent::mouseDown (const juce::MouseEvent&)
{
    // Any press anywhere: the focus mark goes until the keyboard is used again.
    if (std::exchange (focusFromKeyboard, false))
        repaint();
}

void MainComponent::parentHierarchyChanged()
{
    // Keys that reach the window while it holds the focus itself come here too.
    auto* top = getTopLevelComponent();

    if (top != this && top != window.getComponent())
    {
        if (window != nullptr)
            window->removeKeyListener (this);

        window = top;
        window->addKeyListener (this);

        // A window that wants the focus itself takes it whenever it is activated, and
        // Tab leads nowhere from there; without, it hands the focus on to its first control.
        window->setWantsKeyboardFocus (false);
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (! std::exchange (focusFromKeyboard, true))
        repaint();

    // A key that arrives before the window has passed its focus on: Tab, which would be
    // lost there, goes to what the page asks for.
    if (origin != this)
    {
        if (origin != juce::Component::getCurrentlyFocusedComponent())
            return false;

        if (key.isKeyCode (juce::KeyPress::tabKey) && ! key.getModifiers().isCtrlDown())
        {
            focusShownPage();
            return true;
        }
    }

    const auto mods = key.getModifiers();

    if (key.isKeyCode (juce::KeyPress::tabKey) && mods.isCtrlDown())
    {
        switchTab (mods.isShiftDown() ? -1 : 1, true);
        return true;
    }

    if (tabView.getTabbedButtonBar().hasKeyboardFocus (false) && ! mods.isAnyModifierKeyDown()
        && (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey)))
    {
        switchTab (key.isKeyCode (juce::KeyPress::leftKey) ? -1 : 1, false);
        return true;
    }

    return false;
}

void MainComponent::switchTab (int step, bool focusThePage)
{
    const auto count = tabView.getNumTabs();
    tabView.setCurrentTabIndex ((tabView.getCurrentTabIndex() + step + count) % count);

    // The tab view hands the focus to the page it shows; Left and Right keep it on the
    // bar, so that the next press switches again.
    if (focusThePage)
        focusShownPage();
    else
        tabView.getTabbedButtonBar().grabKeyboardFocus();

    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void MainComponent::resized()
{
    tabView.setSize (getWidth(), getHeight());
}

std::optional<juce::Rectangle<int>> MainComponent::sizeForDisplays (const juce::Array<juce::Displays::Display>& displays)
{
    const auto* mainDisplay = std::find_if (displays.begin(), displays.end(),
                                            [] (const auto& d) { return d.isMain; });

    if (mainDisplay == displays.end())
        return std::nullopt;

    constexpr double baseWidth = 800.0, baseHeight = 500.0, aspect = 0.625;

    const double w = mainDisplay->userArea.getWidth();
    const double h = mainDisplay->userArea.getHeight();
    const double wr = w / baseWidth;
    const double hr = h / baseHeight;

    int width = (int) baseWidth, height = (int) baseHeight;

    if (std::min (wr, hr) < 1.5)
    {
        if (hr < wr)
        {
            height = (int) (h / 1.5);
            width  = (int) (height / aspect);
        }
        else
        {
            width  = (int) (w / 1.5);
            height = (int) (width * aspect);
        }
    }
    else if (std::max (wr, hr) > 4.0)
    {
        if (wr < hr)
        {
            height = (int) (h * 0.25);
            width  = (int) (height / aspect);
        }
        else
        {
            width  = (int) (w * 0.25);
            height = (int) (width * aspect);
        }
    }

    return juce::Rectangle<int> (width, height);
}
