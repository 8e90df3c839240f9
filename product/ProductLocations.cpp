#include "ProductLocations.h"

#include "platform/UserFolders.h"

const juce::File productDocumentsFolder = UserFolders::documents()
                                              .getChildFile (makerFolderName)
                                              .getChildFile (productFolderName);

const juce::File productSettingsFile = UserFolders::roamingAppData()
                                           .getChildFile (makerFolderName)
                                           .getChildFile (juce::String (productFolderName) + ".settings");

const juce::File crashDumpFolder = UserFolders::localAppData().getChildFile ("CrashDumps");

const juce::File rootLogFolder = UserFolders::rootLogFolder();

const std::string localDumpsKeyPath = std::string ("SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\")
                                          + productName + "_64.exe";

const juce::File& makerDocumentsFolder()
{
    static const juce::File folder = productDocumentsFolder.getParentDirectory();
    return folder;
}

juce::File productAppDataFolder()
{
    return UserFolders::roamingAppData()
               .getChildFile (makerFolderName)
               .getChildFile (productFolderName);
}

juce::File userProfileFolder()
{
    return UserFolders::profile();
}

juce::String currentTimestamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d%H%M%S");
}
