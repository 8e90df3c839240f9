#include "platform/FileReveal.h"

#include <juce_events/juce_events.h>

namespace FileReveal
{

void revealFile (const juce::File& file)
{
    // The shell call behind revealToUser needs COM, which JUCE sets up on the message
    // thread but not on worker threads such as the collector's; posting also keeps the
    // caller from waiting for Explorer.
    if (! juce::MessageManager::callAsync ([file] { file.revealToUser(); }))
        file.revealToUser();
}

Outcome revealFileAndWait (const juce::File& file)
{
    file.revealToUser();
    return Outcome::shownSelected;
}

} // namespace FileReveal
