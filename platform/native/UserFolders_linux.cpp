#include "platform/UserFolders.h"

namespace UserFolders
{

juce::File localAppData()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // The XDG rules ignore a relative path in the variable.
    if (juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome);

    return profile().getChildFile (".local").getChildFile ("share");
}

juce::File rootLogFolder()
{
    return profile().getChildFile ("cvlog");
}

} // namespace UserFolders
