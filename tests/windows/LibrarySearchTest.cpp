#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "platform/LibrarySearch.h"
#include "platform/RedirectionGuard.h"

#include <windows.h>
#include <delayimp.h>
#include <mmsystem.h>

#include <cwchar>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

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

/** A downloads folder and a current folder with the marker library under every
    delay-loaded name, a folder for the markers, and Wine told to prefer a DLL it finds over
    its own built-in one for the given program, as Windows does for a DLL that is not a
    KnownDLL (Wine otherwise takes its built-in DLL, and even names it after the file it
    found, which would hide planting). What a marker's own code did is the evidence.
*/
class PlantedLibraries : public ::testing::Test
{
protected:
    void plantFor (const juce::String& programName, const juce::StringArray& dlls, const wchar_t* order = L"native,builtin")
    {
        for (const auto& folder : { downloads, current, markers })
            ASSERT_TRUE (folder.createDirectory().wasOk());

        juce::StringArray names;

        for (const auto& dll : dlls)
        {
            ASSERT_TRUE (besideMe ("kelvane_probe.dll").copyFileTo (downloads.getChildFile (dll)));
            ASSERT_TRUE (besideMe ("kelvane_probe.dll").copyFileTo (current.getChildFile (dll)));
            names.add (juce::File::createFileWithoutCheckingPath (dll).getFileNameWithoutExtension());
        }

        // Wine's per-program DLL overrides (HKCU\Software\Wine\AppDefaults\<program>\DllOverrides),
        // the registry form of WINEDLLOVERRIDES=name=n,b: a variable set here would not
        // reach the child, whose Wine reads the one it was started with on the host.
        HKEY key = nullptr;
        const auto path = "Software\\Wine\\AppDefaults\\" + programName + "\\DllOverrides";
        ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, path.toWideCharPointer(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                   ERROR_SUCCESS);

        for (const auto& name : names)
            EXPECT_EQ (RegSetValueExW (key, name.toWideCharPointer(), 0, REG_SZ, (const BYTE*) order,
                                       (DWORD) ((std::wcslen (order) + 1) * sizeof (wchar_t))),
                       ERROR_SUCCESS);

        RegCloseKey (key);
        ASSERT_TRUE (SetEnvironmentVariableW (L"KELVANE_MARKER_DIR", markers.getFullPathName().toWideCharPointer()));
        ASSERT_TRUE (current.setAsCurrentWorkingDirectory());
    }

    void TearDown() override
    {
        previous.setAsCurrentWorkingDirectory();
    }

    juce::StringArray loadedMarkers() const
    {
        juce::StringArray found;

        for (const auto& f : markers.findChildFiles (juce::File::findFiles, false, "*.loaded"))
            found.add (f.getFileName());

        found.sort (true);
        return found;
    }

    const juce::File downloads = sandbox::home().getChildFile ("Downloads-planted");
    const juce::File current = sandbox::home().getChildFile ("current-planted");
    const juce::File markers = sandbox::home().getChildFile ("markers");
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
};

TEST_F (PlantedLibraries, DelayLoadedLibrariesComeFromTheSystemFolderOnly)
{
    const auto probe = downloads.getChildFile ("kelvane_delay_probe.exe");
    plantFor (probe.getFileName(), juce::StringArray (delayLoaded, (int) std::size (delayLoaded)));
    ASSERT_TRUE (besideMe ("kelvane_delay_probe.exe").copyFileTo (probe));

    // The fixture works: loaded by name in the default way, every marker is taken.
    const auto unsafe = runProbe (probe, "unsafe");
    juce::StringArray expected;

    for (const auto* dll : delayLoaded)
        expected.add (juce::String (dll) + ".loaded");

    expected.sort (true);
    EXPECT_EQ (loadedMarkers().joinIntoString (" "), expected.joinIntoString (" ")) << unsafe;

    for (const auto& f : markers.findChildFiles (juce::File::findFiles, false))
        f.deleteFile();

    // The program's own way: every delay-loaded DLL is the system folder's, even when it
    // is first used before the search is restricted.
    const auto safe = runProbe (probe, {});
    EXPECT_EQ (loadedMarkers().joinIntoString (" "), "") << safe;

    const auto system = juce::File::getSpecialLocation (juce::File::windowsSystemDirectory);

    for (const auto* dll : delayLoaded)
        EXPECT_TRUE (safe.containsIgnoreCase (juce::String (dll) + " " + system.getChildFile (dll).getFullPathName())) << dll << ": " << safe;
}

/*  A system folder without winmm.dll and dxgi.dll (removed from this test's own prefix, and
    Wine told to take them as native only, so that its built-in ones do not stand in), while
    copies of the marker lie beside the program and in the current folder: the program finds
    neither, loads none of the copies, and every call that needs them fails as the function
    itself fails, instead of ending the program.
*/
TEST_F (PlantedLibraries, ALibraryMissingFromTheSystemFolderIsLoadedFromNowhereElseAndItsCallsFail)
{
    const auto system = juce::File::getSpecialLocation (juce::File::windowsSystemDirectory);

    for (const auto* dll : { "winmm.dll", "dxgi.dll" })
    {
        const auto file = system.getChildFile (dll);
        ASSERT_TRUE (! file.exists() || file.deleteFile()) << file.getFullPathName();
    }

    const auto probe = downloads.getChildFile ("kelvane_delay_probe.exe");
    plantFor (probe.getFileName(), { "winmm.dll", "dxgi.dll" }, L"native");
    ASSERT_TRUE (besideMe ("kelvane_delay_probe.exe").copyFileTo (probe));

    const auto output = runProbe (probe, {});
    EXPECT_EQ (loadedMarkers().joinIntoString (" "), "") << output;

    // "CreateDXGIFactory function": a DXGI_ERROR code on failure; "timeGetTime function":
    // the milliseconds since Windows started, as GetTickCount counts them.
    EXPECT_TRUE (output.contains ("CreateDXGIFactory 0x887a0004 no factory")) << output;   // DXGI_ERROR_UNSUPPORTED
    EXPECT_TRUE (output.contains ("timeGetTime in step with GetTickCount")) << output;
    EXPECT_TRUE (output.contains ("winmm.dll (not loaded)")) << output;
    EXPECT_TRUE (output.contains ("dxgi.dll (not loaded)")) << output;

    // The DLLs that are there still come from the system folder.
    for (const auto* dll : { "version.dll", "wininet.dll" })
        EXPECT_TRUE (output.containsIgnoreCase (juce::String (dll) + " " + system.getChildFile (dll).getFullPathName())) << dll << ": " << output;
}

namespace
{
    struct WindowSearch { DWORD process; HWND found; };

    BOOL CALLBACK findWindowOf (HWND window, LPARAM context)
    {
        auto& search = *reinterpret_cast<WindowSearch*> (context);
        DWORD owner = 0;
        GetWindowThreadProcessId (window, &owner);

        if (owner != search.process || ! IsWindowVisible (window))
            return TRUE;

        search.found = window;
        return FALSE;
    }
}

TEST_F (PlantedLibraries, TheProgramStartsWithoutAnyOfThem)
{
    // The built program itself, started from the downloads folder: its static imports are
    // resolved before any of its code runs, its window needs the delay-loaded ones.
    const auto built = juce::File ("Z:" + juce::String (KELVANE_BINARY_DIR).replaceCharacter ('/', '\\'))
                           .getChildFile ("KelvaneApp_artefacts").getChildFile ("Release").getChildFile ("ZAVO Kelvane.exe");
    ASSERT_TRUE (built.existsAsFile()) << built.getFullPathName();

    // Not version.dll: Wine's own user32 imports it (Windows' does not), and Wine looks for
    // a built-in DLL's imports beside the program too. On Windows a KnownDLL's own
    // dependencies come from the system ("Dynamic-link library search order", Known DLLs).
    const auto program = downloads.getChildFile (built.getFileName());
    plantFor (program.getFileName(), { "winmm.dll", "wininet.dll", "dxgi.dll" });
    ASSERT_TRUE (built.copyFileTo (program));

    std::wstring line = L"\"" + std::wstring (program.getFullPathName().toWideCharPointer()) + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION info {};
    ASSERT_TRUE (CreateProcessW (program.getFullPathName().toWideCharPointer(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &info));

    // Its window shows once start-up is done (a generous limit for a loaded machine).
    WindowSearch search { info.dwProcessId, nullptr };

    for (int i = 0; i < 1200 && search.found == nullptr && WaitForSingleObject (info.hProcess, 0) == WAIT_TIMEOUT; ++i)
    {
        EnumWindows (findWindowOf, reinterpret_cast<LPARAM> (&search));
        Sleep (50);
    }

    EXPECT_NE (search.found, nullptr) << "the program never showed its window";

    // By then it follows no junction that a user made, where the system has that policy:
    // this test program switches it on for itself first, which shows whether the system
    // keeps it (Windows 11, Windows 10 22H2) or not (older ones; Wine takes the call and
    // reports the policy off).
    if (RedirectionGuard::enforce() && RedirectionGuard::isEnforced())
        EXPECT_TRUE (RedirectionGuard::isEnforced (info.hProcess)) << "the program did not switch RedirectionGuard on";
    else
        std::cout << "left out (this system keeps no RedirectionGuard policy): the program's own policy" << std::endl;

    if (search.found != nullptr)
        PostMessageW (search.found, WM_CLOSE, 0, 0);

    if (WaitForSingleObject (info.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess (info.hProcess, 1);

    CloseHandle (info.hThread);
    CloseHandle (info.hProcess);

    EXPECT_EQ (loadedMarkers().joinIntoString (" "), "");
}

namespace
{
    /** What the delay-load helper gets from the failure hook for a function of a DLL that
        could not be loaded, as it asks for it (dliFailGetProc).
    */
    FARPROC standInFor (const char* dll, const char* function)
    {
        DelayLoadInfo info {};
        info.cb = sizeof (info);
        info.szDll = dll;
        info.dlp.fImportByName = TRUE;
        info.dlp.szProcName = function;
        return __pfnDliFailureHook2 (dliFailGetProc, &info);
    }

    template <typename Function>
    Function* as (FARPROC procedure)
    {
        return reinterpret_cast<Function*> (reinterpret_cast<void (*)()> (procedure));
    }
}

/*  The stand-ins that the failure hook gives for the functions that the program calls,
    each failing as the function itself documents its failure; the version functions have
    no run of their own (Wine's user32 needs version.dll, so it cannot be taken away).
*/
TEST (DelayLoadFailure, EveryFunctionTheProgramCallsFailsAsItsDocumentationSays)
{
    struct Case { const char* dll; const char* function; std::function<bool (FARPROC)> failsAsDocumented; };

    ASSERT_NE (__pfnDliFailureHook2, nullptr) << "no failure hook: the helper raises for every failure";

    const Case cases[]
    {
        { "winmm.dll", "timeBeginPeriod", [] (FARPROC f) { return as<MMRESULT WINAPI (UINT)> (f) (1) == TIMERR_NOCANDO; } },
        { "WINMM.DLL", "timeGetTime", [] (FARPROC f) { return GetTickCount() - as<DWORD WINAPI()> (f)() < 60000; } },
        { "version.dll", "GetFileVersionInfoSizeW", [] (FARPROC f)
            {
                DWORD handle = 7;
                SetLastError (0);
                return as<DWORD WINAPI (LPCWSTR, LPDWORD)> (f) (L"kernel32.dll", &handle) == 0 && handle == 0 && GetLastError() != 0;
            } },
        { "version.dll", "GetFileVersionInfoW", [] (FARPROC f)
            {
                char block[64] {};
                SetLastError (0);
                return ! as<BOOL WINAPI (LPCWSTR, DWORD, DWORD, LPVOID)> (f) (L"kernel32.dll", 0, sizeof (block), block) && GetLastError() != 0;
            } },
        { "version.dll", "VerQueryValueW", [] (FARPROC f)
            {
                char block[64] {};
                void* value = block;
                UINT length = 7;
                return ! as<BOOL WINAPI (LPCVOID, LPCWSTR, LPVOID*, PUINT)> (f) (block, L"\\", &value, &length) && value == nullptr && length == 0;
            } },
        { "dxgi.dll", "CreateDXGIFactory", [] (FARPROC f)
            {
                void* factory = &factory;
                const IID anyInterface {};
                return as<HRESULT WINAPI (REFIID, void**)> (f) (anyInterface, &factory) == DXGI_ERROR_UNSUPPORTED && factory == nullptr;
            } },
    };

    for (const auto& c : cases)
    {
        const auto procedure = standInFor (c.dll, c.function);
        ASSERT_NE (procedure, nullptr) << c.dll << " " << c.function;
        EXPECT_TRUE (c.failsAsDocumented (procedure)) << c.dll << " " << c.function;
    }

    // Functions that the program never calls get none, and the helper raises as it would.
    EXPECT_EQ (standInFor ("wininet.dll", "InternetOpenW"), nullptr);
    EXPECT_EQ (standInFor ("winmm.dll", "PlaySoundW"), nullptr);

    // A DLL that could not be loaded gets a module in which GetProcAddress finds none of
    // its functions, so that each goes to the failure hook.
    DelayLoadInfo info {};
    info.cb = sizeof (info);
    info.szDll = "winmm.dll";
    const auto module = reinterpret_cast<HMODULE> (__pfnDliFailureHook2 (dliFailLoadLib, &info));
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (GetProcAddress (module, "timeGetTime"), nullptr);
    FreeLibrary (module);
}
