#include "Application.h"

#include "MainComponent.h"
#include "ProjectInfo.h"
#include "RepaintFallback.h"
#include "platform/LibrarySearch.h"
#include "platform/WindowIcon.h"

KelvaneApplication::KelvaneApplication()   { LibrarySearch::restrictToSystemFolder(); }

KelvaneApplication::~KelvaneApplication()
{
    mainWindow.reset();
}

const juce::String KelvaneApplication::getApplicationName()    { return "ZAVO Kelvane"; }
const juce::String KelvaneApplication::getApplicationVersion() { return ProjectInfo::versionString; }
bool KelvaneApplication::moreThanOneInstanceAllowed()          { return false; }

void KelvaneApplication::initialise (const juce::String&)
{
    // The program has no command-line mode: whatever it is given is ignored.
    mainWindow.reset();
    mainWindow.emplace (getApplicationName());
    RepaintFallback::install();
}

void KelvaneApplication::shutdown()
{
    mainWindow.reset();
}

void KelvaneApplication::anotherInstanceStarted (const juce::String&)
{
}

void KelvaneApplication::systemRequestedQuit()
{
    juce::JUCEApplicationBase::quit();
}

//==============================================================================
KelvaneApplication::MainWindow::MainWindow (juce::String name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons,
                            true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    WindowIcon::showProgramIcon (*this);
    setVisible (true);
}

KelvaneApplication::MainWindow::~MainWindow() = default;

void KelvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
