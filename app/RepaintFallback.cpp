#include "RepaintFallback.h"

RepaintFallback* RepaintFallback::instance = nullptr;

void RepaintFallback::install()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        instance = new RepaintFallback();   // a DeletedAtShutdown: JUCE deletes it at shutdown
}

RepaintFallback* RepaintFallback::getInstance() noexcept
{
    return instance;
}

RepaintFallback::RepaintFallback()
{
    startTimer (watchIntervalMs);
}

RepaintFallback::~RepaintFallback()
{
    stopTimer();

    // Peers that outlive the fallback must not call a deleted listener.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->removeVBlankListener (this);

    if (instance == this)
        instance = nullptr;
}

void RepaintFallback::onVBlank()
{
    // Peers call this on the message thread, like the timer.
    ++vBlankCount;
    lastVBlankMs = juce::Time::getMillisecondCounterHiRes();
}

void RepaintFallback::timerCallback()
{
    listenToPeers();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto onScreen = anyPeerOnScreen();

    if (! onScreen)
        firstOnScreenMs = 0.0;
    else if (firstOnScreenMs == 0.0)
        firstOnScreenMs = now;

    // Only a window on screen for a while without a single blank tells that they are
    // missing; once known, that holds for later windows too, until a blank arrives.
    if (now - lastVBlankMs <= silenceBeforeFlushingMs)
        vBlanksMissing = false;
    else if (onScreen && now - firstOnScreenMs > silenceBeforeFlushingMs)
        vBlanksMissing = true;

    setFlushing (vBlanksMissing && onScreen);

    if (flushing)
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();   // may paint, and so create or delete peers
}

void RepaintFallback::listenToPeers()
{
    // Adding is idempotent, and a deleted peer takes its listener list with it, so
    // there is nothing to track: every window gets the listener on the next tick.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->addVBlankListener (this);
}

bool RepaintFallback::anyPeerOnScreen() const
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if (peer->getComponent().isShowing() && ! peer->isMinimised())
                return true;

    return false;
}

void RepaintFallback::setFlushing (bool shouldFlush)
{
    if (flushing == shouldFlush)
        return;

    flushing = shouldFlush;

    if (flushing)
        startTimerHz (flushRateHz);
    else
        startTimer (watchIntervalMs);
}
