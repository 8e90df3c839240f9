#include <gtest/gtest.h>

#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "product/ProductLocations.h"

#include <windows.h>
#include <shlobj.h>

/*  The product's locations on Windows come from the shell's folders of the current user,
    and under Wine they must lie inside this test process's own Wine prefix: a prefix
    whose Documents still linked to the Unix home would let tests write outside their
    sandbox.
*/

namespace
{
    juce::File shellFolder (int csidl)
    {
        WCHAR path[MAX_PATH] = {};

        if (FAILED (SHGetFolderPathW (nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
            return {};

        return juce::File (juce::String (path));
    }

    /** The Unix path that Wine maps a Windows path to; empty outside Wine. Wine maps only
        paths whose parent exists, so a missing folder is mapped through its nearest
        existing ancestor.
    */
    juce::String unixPathOf (const juce::File& file)
    {
        if (! file.exists() && ! file.getParentDirectory().exists() && file.getParentDirectory() != file)
        {
            const auto parent = unixPathOf (file.getParentDirectory());
            return parent.isEmpty() ? parent : parent + "/" + file.getFileName();
        }

        return sandbox::hostPath (file);
    }
}

TEST (WindowsLocations, EveryFolderIsTheShellsFolderOfTheUser)
{
    const auto documents = shellFolder (CSIDL_PERSONAL);
    const auto roaming   = shellFolder (CSIDL_APPDATA);
    const auto local     = shellFolder (CSIDL_LOCAL_APPDATA);
    const auto profile   = shellFolder (CSIDL_PROFILE);

    // Wine links a new prefix's Documents to the Unix home of whoever made it; the
    // template of wine-run replaces the links by folders, so these are real folders here.
    for (auto& f : { documents, roaming, local, profile })
        ASSERT_TRUE (f.isDirectory()) << f.getFullPathName();

    EXPECT_EQ (productDocumentsFolder, documents.getChildFile ("Corvantis").getChildFile ("ZAVO_FX2"));
    EXPECT_EQ (makerDocumentsFolder(), documents.getChildFile ("Corvantis"));
    EXPECT_EQ (productSettingsFile, roaming.getChildFile ("Corvantis").getChildFile ("ZAVO_FX2.settings"));
    EXPECT_EQ (productAppDataFolder(), roaming.getChildFile ("Corvantis").getChildFile ("ZAVO_FX2"));
    EXPECT_EQ (crashDumpFolder, local.getChildFile ("CrashDumps"));
    EXPECT_EQ (userProfileFolder(), profile);
    EXPECT_EQ (rootLogFolder.getFullPathName(), "C:\\cvlog");

    // The default layout of a Windows profile, which Wine follows too.
    EXPECT_EQ (documents.getRelativePathFrom (profile), "Documents");
    EXPECT_EQ (roaming.getRelativePathFrom (profile), "AppData\\Roaming");
    EXPECT_EQ (crashDumpFolder.getRelativePathFrom (profile), "AppData\\Local\\CrashDumps");
    EXPECT_EQ (localDumpsKeyPath, "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\ZAVO FX 2_64.exe");
    EXPECT_EQ (localDumpsKeyPath.size(), 78u);
}

TEST (WindowsLocations, FoldersLieInThisProcesssOwnPrefixAndDoNotExistYet)
{
    const auto prefix = juce::SystemStats::getEnvironmentVariable ("WINEPREFIX", {});

    if (unixPathOf (juce::File ("C:\\")).isEmpty())
        GTEST_SKIP() << "not running under Wine: there is no prefix to stay inside";

    ASSERT_TRUE (prefix.contains ("/kelvane-home.")) << prefix;

    for (auto& f : { productDocumentsFolder, productSettingsFile, productAppDataFolder(), crashDumpFolder, rootLogFolder })
    {
        const auto unixPath = unixPathOf (f);
        EXPECT_TRUE (unixPath.startsWith (prefix + "/")) << f.getFullPathName() << " is " << unixPath;
        EXPECT_FALSE (f.exists()) << f.getFullPathName() << ": computing a location creates nothing";
    }
}
