#include "MainComponent.h"

#include <utility>

namespace
{
    /** One tab as a screen reader meets it: a list item named like its tab, selectable,
        and selected while its page shows; selecting it (UI Automation's SelectionItem
        pattern runs the press action) shows its page. Only the current tab's item takes
        the keyboard focus. */
    class TabItem final : public juce::Component
    {
    public:
        TabItem (TabView& t, int i)
            : tabs (t), index (i)
        {
            setTitle (tabs.getTabNames()[index]);
            setInterceptsMouseClicks (false, false);
        }

        bool isCurrent() const   { return tabs.getCurrentTabIndex() == index; }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return std::make_unique<Handler> (*this);
        }

    private:
        struct Handler final : public juce::AccessibilityHandler
        {
            explicit Handler (TabItem& t)
                : juce::AccessibilityHandler (t, juce::AccessibilityRole::listItem,
                                              juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                      [&t] { t.tabs.showTab (t.index); })),
                  item (t)
            {
            }

            juce::AccessibleState getCurrentState() const override
            {
                // Focusable as every element the framework lists (it lists no other),
                // though only the current one takes the focus.
                auto state = juce::AccessibilityHandler::getCurrentState().withSelectable();
                return item.isCurrent() ? state.withSelected() : state;
            }

            TabItem& item;
        };

        TabView& tabs;
        const int index;
    };

    /** The keyboard's order as the framework gives it, except that a page brought up
        while the focus is on the tab bar does not take the focus from there. */
    class KeepsTheFocusOnTheBar final : public juce::KeyboardFocusTraverser
    {
    public:
        explicit KeepsTheFocusOnTheBar (TabView& v)  : view (v) {}

        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            // The tab view shows a page by bringing it to the front with the focus; with
            // no control to take it there, the focus stays where it is, inside the view.
            // (Only for a tab shown from the bar: the page being hidden also hands its
            // focus to the bar on the way, which must not keep it.)
            if (view.focusStaysOnTheBar() && (parent == &view.loggingPage || parent == &view.resetPage))
                return nullptr;

            return juce::KeyboardFocusTraverser::getDefaultComponent (parent);
        }

    private:
        TabView& view;
    };
}

//==============================================================================
class TabView::TabList final : public juce::Component
{
public:
    explicit TabList (TabView& tabs)
    {
        setTitle ("Tabs");
        setInterceptsMouseClicks (false, false);
        setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

        for (int i = 0; i < tabs.getNumTabs(); ++i)
            addAndMakeVisible (items.add (std::make_unique<TabItem> (tabs, i)));
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        // The focus rests on its items, never on the list itself, which the framework
        // still calls focusable: it lists only focusable elements.
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list);
    }

    juce::OwnedArray<TabItem> items;
};

//==============================================================================
TabView::TabView (ProgramExit& exit)
    : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtBottom),
      loggingPage (exit)
{
    const auto tabColour = findColour (juce::ResizableWindow::backgroundColourId);

    addTab ("Logging", tabColour, &loggingPage, false);
    addTab ("Backup & Reset", tabColour, &resetPage, false);

    // The framework's bar is a group of buttons to a reader; its twin says what it is.
    getTabbedButtonBar().setAccessible (false);
    tabList = std::make_unique<TabList> (*this);
    addAndMakeVisible (*tabList);

    // The first tab added is already the current one: this changes nothing but the items.
    setCurrentTabIndex (0);
    currentTabChanged (0, getTabNames()[0]);
}

TabView::~TabView() = default;

juce::Component& TabView::currentTabItem()
{
    return *tabList->items[juce::jmax (0, getCurrentTabIndex())];
}

void TabView::showTab (int index)
{
    const juce::ScopedValueSetter<bool> keeping (keepingTheFocusOnTheBar, tabBarHasFocus());
    setCurrentTabIndex (index);
}

bool TabView::tabBarHasFocus() const
{
    return tabList != nullptr && tabList->hasKeyboardFocus (true);
}

int TabView::tabOfItem (const juce::Component* c) const
{
    return tabList != nullptr ? tabList->items.indexOf (dynamic_cast<const TabItem*> (c)) : -1;
}

void TabView::placeTabItems()
{
    if (tabList == nullptr)
        return;

    auto& bar = getTabbedButtonBar();
    tabList->setBounds (bar.getBounds());

    // The bar's and the list's corners coincide, so a tab's bounds in the bar are its
    // item's in the list.
    for (int i = 0; i < tabList->items.size(); ++i)
        if (auto* tab = bar.getTabButton (i))
            tabList->items[i]->setBounds (tab->getBounds());
}

void TabView::resized()
{
    juce::TabbedComponent::resized();
    placeTabItems();
}

void TabView::currentTabChanged (int newCurrentTabIndex, const juce::String&)
{
    if (tabList == nullptr)
        return;

    // The bar is one stop for Tab, on the current tab, as a native tab control is.
    for (int i = 0; i < tabList->items.size(); ++i)
        tabList->items[i]->setWantsKeyboardFocus (i == newCurrentTabIndex);

    placeTabItems();

    if (keepingTheFocusOnTheBar)
        currentTabItem().grabKeyboardFocus();

    // UI Automation tells this as the item's ElementSelected event.
    if (auto* handler = currentTabItem().getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

std::unique_ptr<juce::ComponentTraverser> TabView::createKeyboardFocusTraverser()
{
    return std::make_unique<KeepsTheFocusOnTheBar> (*this);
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

    // The tab items draw nothing: the mark goes round the tab itself.
    if (const auto tab = tabView.tabOfItem (focused); tab >= 0)
        return tabView.getTabbedButtonBar().getTabButton (tab);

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

    if (tabView.tabBarHasFocus() && ! mods.isAnyModifierKeyDown()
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
    tabView.showTab ((tabView.getCurrentTabIndex() + step + count) % count);

    // Ctrl+Tab goes to what the page asks for; Left and Right keep the focus on the bar,
    // on the new tab's item, so that the next press switches again.
    if (focusThePage)
        focusShownPage();
    else
        tabView.currentTabItem().grabKeyboardFocus();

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
