/*
 * Compares the product's computed file locations with literal paths under the sandboxed home, and
 * checks that working them out leaves nothing on disk. Two more tests pin the registry key path
 * for crash dumps and the format of the time stamp. The tests pass no state to each other.
 */
#include "common/Sandbox.h"
#include "product/ProductLocations.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
// Under Windows the folders come from the shell; tests/windows checks that layout.
TEST (ProductLocations, AllDeriveFromTheSandboxedHome)
{
    const auto home = sandbox::home();

    struct Case { const char* name; juce::File actual; juce::File expected; };

    // The settings file lies beside the app data folder, not in it: both are children of
    // .config/Corvantis.
    const Case cases[] = {
        { "productDocumentsFolder", productDocumentsFolder,  home.getChildFile ("Documents/Corvantis/ZAVO_FX2") },
        { "makerDocumentsFolder",   makerDocumentsFolder(),  home.getChildFile ("Documents/Corvantis") },
        { "productSettingsFile",    productSettingsFile,     home.getChildFile (".config/Corvantis/ZAVO_FX2.settings") },
        { "productAppDataFolder",   productAppDataFolder(),  home.getChildFile (".config/Corvantis/ZAVO_FX2") },
        { "crashDumpFolder",        crashDumpFolder,         home.getChildFile (".local/share/CrashDumps") },
        { "rootLogFolder",          rootLogFolder,           home.getChildFile ("cvlog") },
        { "userProfileFolder",      userProfileFolder(),     home },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual.getFullPathName(), c.expected.getFullPathName()) << c.name;
}
#endif

TEST (ProductLocations, ComputingThemCreatesNoFolder)
{
    // Touch every location, then look: a never-run machine has none of them.
    const juce::File all[] = { productDocumentsFolder, makerDocumentsFolder(), productSettingsFile,
                               productAppDataFolder(), crashDumpFolder, rootLogFolder };

    for (const auto& f : all)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();

    EXPECT_FALSE (makerDocumentsFolder().exists());
    // This parent is not in the list above, so a folder made early for the settings file would
    // show only here.
    EXPECT_FALSE (productSettingsFile.getParentDirectory().exists());
}

TEST (ProductLocations, CrashDumpKeyPathIsTheExecutablesLocalDumpsKey)
{
    EXPECT_EQ (localDumpsKeyPath, "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\ZAVO FX 2_64.exe");
    // An escaped backslash counts once: 8 + 9 + 7 + 23 + 10 + 16 characters in the six parts and 5
    // separators make 78.
    EXPECT_EQ (localDumpsKeyPath.size(), 78u);
}

TEST (ProductLocations, TimestampIsFourteenDigitsOfLocalTime)
{
    const auto before = juce::Time::getCurrentTime();
    const auto stamp = currentTimestamp();
    const auto after = juce::Time::getCurrentTime();

    ASSERT_EQ (stamp.length(), 14);
    EXPECT_TRUE (stamp.containsOnly ("0123456789")) << stamp;

    // The stamp is the local time of the call: it matches one of the seconds around it.
    const auto pattern = "%Y%m%d%H%M%S";
    // If the second changes between the two readings, say from 090503 to 090504, either value is
    // right.
    EXPECT_TRUE (stamp == before.formatted (pattern) || stamp == after.formatted (pattern)) << stamp;

    // Each field is zero-padded: 09:05:03 on 7 March 2025, local time.
    const juce::Time known (2025, 2, 7, 9, 5, 3, 0, true);
    // juce::Time counts months from zero, so the 2 above is March and has to print as 03.
    EXPECT_EQ (known.formatted (pattern), "20250307090503");
    EXPECT_EQ (before.formatted (pattern).substring (0, 4), juce::String (before.getYear()));
}
