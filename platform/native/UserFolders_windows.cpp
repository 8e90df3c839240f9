/*
 * Asks JUCE for the local data folder; the log folder is fixed.
 */
#include "platform/UserFolders.h"

namespace UserFolders
{

juce::File localAppData()
{
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
}

juce::File rootLogFolder()
{
    return juce::File ("C:\\cvlog");
}

} // namespace UserFolders
