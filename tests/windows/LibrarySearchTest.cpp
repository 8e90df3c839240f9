#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "platform/LibrarySearch.h"

#include <windows.h>

/*  Libraries loaded by name once the search is restricted, in a test program of its own:
    the restriction lasts for the rest of the process. The probe library lies beside this
    program (the build puts it there) and, as a copy, in the current folder: the two
    places a downloaded, elevated program must not load from.
*/

namespace
{
    bool loads (const wchar_t* name)
    {
        const auto module = LoadLibraryW (name);

        if (module == nullptr)
            return false;

        FreeLibrary (module);
        return true;
    }
}

TEST (LibrarySearch, LibrariesBesideTheProgramOrInTheCurrentFolderNoLongerLoadByName)
{
    const auto probe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kelvane_probe.dll");
    ASSERT_TRUE (probe.existsAsFile());

    const auto here = sandbox::home().getChildFile ("Downloads");
    ASSERT_TRUE (here.createDirectory().wasOk());
    ASSERT_TRUE (probe.copyFileTo (here.getChildFile ("kelvane_probe_here.dll")));
    ASSERT_TRUE (here.setAsCurrentWorkingDirectory());

    // The fixture works: by default both load by name.
    ASSERT_TRUE (loads (L"kelvane_probe.dll"));
    ASSERT_TRUE (loads (L"kelvane_probe_here.dll"));

    ASSERT_TRUE (LibrarySearch::restrictToSystemFolder());

    EXPECT_FALSE (loads (L"kelvane_probe.dll"));
    EXPECT_FALSE (loads (L"kelvane_probe_here.dll"));

    // The system's own libraries still load by name, and a full path still loads.
    EXPECT_TRUE (loads (L"version.dll"));
    EXPECT_TRUE (loads (probe.getFullPathName().toWideCharPointer()));
}
