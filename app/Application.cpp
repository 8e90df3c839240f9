#include "Application.h"

#include "MainComponent.h"
#include "ProjectInfo.h"
#include "RepaintFallback.h"
#include "platform/InstanceLock.h"
#include "platform/KeyRepeat.h"
#include "platform/LibrarySearch.h"
#include "platform/RedirectionGuard.h"
#include "platform/WindowIcon.h"

//==============================================================================
KelvaneApplication::KelvaneApplication()   { LibrarySearch::restrictToSystemFolder(); RedirectionGuard::enforce(); }

KelvaneApplication::~KelvaneApplication()
{
    mainWindow.reset();
    sessionEnd.reset();
}

const juce::String KelvaneApplication::getApplicationName()    { return "ZAVO Kelvane"; }
const juce::String KelvaneApplication::getApplicationVersion() { return ProjectInfo::versionString; }

// The framework's own check is one name for the whole machine (a file in /var/tmp, a
// Global\ mutex), which any user can take first or link: ours is the user's own.
bool KelvaneApplication::moreThanOneInstanceAllowed()          { return true; }

void KelvaneApplication::initialise (const juce::String&)
{
    // A second start of the user's program ends quietly, with no window.
    if (instanceLock == nullptr)
        instanceLock = std::make_unique<InstanceLock> (getApplicationName());

    if (instanceLock->isHeldElsewhere())
    {
        juce::JUCEApplicationBase::quit();
        return;
    }

    // A held Return or Space takes one step (see PressGuard): where the display can, its
    // repeats come as presses alone, as they do on Windows.
    KeyRepeat::repeatsWithoutReleases();

    // The program has no command-line mode: whatever it is given is ignored.
    sessionEnd.reset();
    mainWindow.reset();
    mainWindow.emplace (getApplicationName(), programExit);
    RepaintFallback::install();

    sessionEnd = std::make_unique<SessionEnd> (*mainWindow,
                                               [this] { requestExit(); },
                                               [this] { endSessionNow(); });
}

void KelvaneApplication::shutdown()
{
    // Also when the quit came from elsewhere (the collector's CLOSE): the window goes at
    // once and the exit's watchdog guards the rest of the way out.
    beginExit();
    mainWindow.reset();
}

void KelvaneApplication::anotherInstanceStarted (const juce::String&)
{
}

void KelvaneApplication::systemRequestedQuit()
{
    requestExit();
}

void KelvaneApplication::requestExit()
{
    beginExit();
    juce::JUCEApplicationBase::quit();
}

void KelvaneApplication::beginExit()
{
    if (mainWindow)
        mainWindow->setVisible (false);

    programExit.begin();
}

void KelvaneApplication::endSessionNow()
{
    programExit.begin();
    juce::JUCEApplicationBase::quit();

    // The collector ends by itself and removes its temporary files on the way out; one
    // that is stuck gets its leftovers removed here, before the process may be ended.
    programExit.finish();
}

//==============================================================================
KelvaneApplication::MainWindow::MainWindow (juce::String name, ProgramExit& exit)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons,
                            true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent (exit), true);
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
