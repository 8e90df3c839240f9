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

namespace
{
    /** The DLLs that the program delay-loads (cmake/KelvaneWindows.cmake). */
    const char* const delayLoaded[] { "version.dll", "winmm.dll", "wininet.dll", "dxgi.dll" };

    juce::File besideMe (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
    }

    /** Runs the probe program and returns what it printed, "" when it did not end in time. */
    juce::String runProbe (const juce::File& probe, const juce::String& argument)
    {
        juce::ChildProcess process;
        juce::StringArray command { probe.getFullPathName() };

        if (argument.isNotEmpty())
            command.add (argument);

        if (! process.start (command))
            return {};

        const auto output = process.readAllProcessOutput();
        return process.waitForProcessToFinish (60000) ? output : juce::String();
    }
}

TEST (LibrarySearch, DelayLoadedLibrariesComeFromTheSystemFolderWhatLiesBesideTheProgram)
{
    // A copy of the probe program in a downloads folder, the marker library under every
    // delay-loaded name beside it and in the current folder, and Wine told to prefer a
    // DLL it finds over its own built-in one, as Windows does for a DLL that is not a
    // KnownDLL (Wine otherwise takes its built-in DLL, and even names it after the file it
    // found, which would hide planting). What a marker's own code did is the evidence.
    const auto downloads = sandbox::home().getChildFile ("Downloads-delay");
    const auto current = sandbox::home().getChildFile ("current-delay");
    const auto markers = sandbox::home().getChildFile ("markers");

    for (const auto& folder : { downloads, current, markers })
        ASSERT_TRUE (folder.createDirectory().wasOk());

    const auto probe = downloads.getChildFile ("kelvane_delay_probe.exe");
    ASSERT_TRUE (besideMe ("kelvane_delay_probe.exe").copyFileTo (probe));

    juce::StringArray names;

    for (const auto* dll : delayLoaded)
    {
        ASSERT_TRUE (besideMe ("kelvane_probe.dll").copyFileTo (downloads.getChildFile (dll)));
        ASSERT_TRUE (besideMe ("kelvane_probe.dll").copyFileTo (current.getChildFile (dll)));
        names.add (juce::File::createFileWithoutCheckingPath (dll).getFileNameWithoutExtension());
    }

    // Wine's per-program DLL overrides (HKCU\Software\Wine\AppDefaults\<program>\DllOverrides),
    // the registry form of WINEDLLOVERRIDES=name=n,b: a variable set here would not reach
    // the child, whose Wine reads the one it was started with on the host.
    HKEY key = nullptr;
    ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\kelvane_delay_probe.exe\\DllOverrides",
                                0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);

    for (const auto& name : names)
    {
        const wchar_t order[] = L"native,builtin";
        EXPECT_EQ (RegSetValueExW (key, name.toWideCharPointer(), 0, REG_SZ, (const BYTE*) order, sizeof (order)), ERROR_SUCCESS);
    }

    RegCloseKey (key);
    ASSERT_TRUE (SetEnvironmentVariableW (L"KELVANE_MARKER_DIR", markers.getFullPathName().toWideCharPointer()));

    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (current.setAsCurrentWorkingDirectory());

    const auto loadedMarkers = [&]
    {
        juce::StringArray found;

        for (const auto& f : markers.findChildFiles (juce::File::findFiles, false, "*.loaded"))
            found.add (f.getFileName());

        found.sort (true);
        return found;
    };

    // The fixture works: loaded by name in the default way, every marker is taken.
    const auto unsafe = runProbe (probe, "unsafe");
    juce::StringArray expected;

    for (const auto* dll : delayLoaded)
        expected.add (juce::String (dll) + ".loaded");

    expected.sort (true);
    EXPECT_EQ (loadedMarkers(), expected) << unsafe;

    for (const auto& f : markers.findChildFiles (juce::File::findFiles, false))
        f.deleteFile();

    // The program's own way: every delay-loaded DLL is the system folder's.
    const auto safe = runProbe (probe, {});
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (loadedMarkers().isEmpty()) << safe;

    const auto system = juce::File::getSpecialLocation (juce::File::windowsSystemDirectory);

    for (const auto* dll : delayLoaded)
        EXPECT_TRUE (safe.containsIgnoreCase (juce::String (dll) + " " + system.getChildFile (dll).getFullPathName())) << dll << ": " << safe;
}
