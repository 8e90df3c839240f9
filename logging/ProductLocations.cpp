/*
 * Fixes the folders, the settings file and the crash-dump key path once at start-up; the functions
 * below them work out their results when called.
 */
#include "ProductLocations.h"

#include "platform/SpecialFolders.h"

const juce::File productDocumentsFolder = SpecialFolders::documents()
                                              .getChildFile (makerFolderName)
                                              .getChildFile (productFolderName);

const juce::File productSettingsFile = SpecialFolders::roamingAppData()
                                           .getChildFile (makerFolderName)
                                           .getChildFile (juce::String (productFolderName) + ".settings");

const juce::File crashDumpFolder = SpecialFolders::localAppData().getChildFile ("CrashDumps");

const juce::File rootLogFolder = SpecialFolders::rootLogFolder();

// Callers split this at its last backslash to get LocalDumps itself, so the executable name after
// it must hold none.
const std::string localDumpsKeyPath = std::string ("SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\")
                                          + productName + "_64.exe";

const juce::File& makerDocumentsFolder()
{
    // Made at the first call, which must come after productDocumentsFolder is initialized, so not
    // from another file's static initializer.
    static const juce::File folder = productDocumentsFolder.getParentDirectory();
    return folder;
}

juce::File productAppDataFolder()
{
    return SpecialFolders::roamingAppData()
               .getChildFile (makerFolderName)
               .getChildFile (productFolderName);
}

juce::File userProfileFolder()
{
    return SpecialFolders::profile();
}

// Local time, largest unit first, so the texts sort by time; two calls within one second give the
// same text.
juce::String currentTimestamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d%H%M%S");
}
