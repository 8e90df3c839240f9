#include "UserFolders.h"

namespace UserFolders
{

juce::File documents()       { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); }
juce::File roamingAppData()  { return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory); }
juce::File profile()         { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

juce::File localAppData()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
   #else
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // The XDG rules ignore a relative path in the variable.
    if (juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome);

    return profile().getChildFile (".local").getChildFile ("share");
   #endif
}

juce::File rootLogFolder()
{
   #if JUCE_WINDOWS
    return juce::File ("C:\\cvlog");
   #else
    return profile().getChildFile ("cvlog");
   #endif
}

} // namespace UserFolders
