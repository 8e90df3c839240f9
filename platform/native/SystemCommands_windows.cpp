#include "platform/SystemCommands.h"

#include "platform/native/WindowsHeaders.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace SystemCommands
{

juce::File systemFolder()
{
    // "GetSystemDirectoryW function": the length without the terminating zero on success,
    // the size needed (with the zero) when the buffer is too small, zero on failure.
    std::vector<wchar_t> buffer (MAX_PATH + 1);

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto length = GetSystemDirectoryW (buffer.data(), (UINT) buffer.size());

        if (length == 0)
            return {};

        if (length < buffer.size())
            return juce::File (juce::String (buffer.data(), (size_t) length));

        buffer.resize (length);
    }

    return {};
}

std::vector<ReportCommand> reportCommandsIn (const juce::File& folder)
{
    // This program runs as administrator. Started by a bare name, a program is looked for
    // in the folder this program was started from and in the current folder before the
    // system folders ("CreateProcessW function", lpCommandLine), so a reg.exe lying next
    // to a downloaded copy would run elevated. Every program here is named by its full
    // path; without a system folder nothing is started at all (an empty command).
    const auto inSystemFolder = [&folder] (const char* relativePath, juce::StringArray arguments)
    {
        if (folder == juce::File())
            return juce::StringArray();

        arguments.insert (0, folder.getChildFile (relativePath).getFullPathName());
        return arguments;
    };

    return
    {
        { systemHeader, { inSystemFolder ("systeminfo.exe", {}) } },

        // WMIC is deprecated, off by default from Windows 11 24H2 on and missing on new
        // installations. Where it cannot be started, this process asks WMI itself for the
        // same class, under the same header. Not Windows PowerShell: it looks for modules
        // in the user's own Documents\WindowsPowerShell\Modules before the system's
        // ("about_PSModulePath"), and Get-CimInstance loads its module on first use, so a
        // module planted there would run as administrator, -NoProfile or not.
        { videoHeader,
          { inSystemFolder ("wbem\\WMIC.exe", { "path", "Win32_VideoController" }) },
          { Program ("WMI ROOT\\CIMV2: SELECT * FROM Win32_VideoController",
                     [] (char* dest, size_t capacity, int timeLimitMs, const std::function<bool()>& shouldStop)
                     {
                         return queryWmi ("ROOT\\CIMV2", "SELECT * FROM Win32_VideoController",
                                          dest, capacity, timeLimitMs, shouldStop);
                     }) } },

        // Without a command interpreter the quotes only group the argument, which has no
        // spaces, so the key path goes as one plain argument.
        { cryptographyHeader, { inSystemFolder ("reg.exe", { "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" }) } },
    };
}

const std::vector<ReportCommand>& reportCommands()
{
    static const auto commands = reportCommandsIn (systemFolder());
    return commands;
}

namespace
{
    juce::String fromWide (const std::wstring& wide)
    {
        return juce::String (wide.c_str(), wide.size());
    }

    /** The bytes' text in the given code page, or nothing where they are not valid in it.
        "MultiByteToWideChar function": with MB_ERR_INVALID_CHARS the call fails on an
        invalid sequence (ERROR_NO_UNICODE_TRANSLATION); without it every byte maps to
        some character. The first call with no buffer returns the length needed.
    */
    std::optional<juce::String> decode (UINT codePage, DWORD flags, const char* bytes, size_t count)
    {
        if (count == 0)
            return juce::String();

        const auto needed = MultiByteToWideChar (codePage, flags, bytes, (int) count, nullptr, 0);

        if (needed <= 0)
            return {};

        std::wstring wide ((size_t) needed, L'\0');

        if (MultiByteToWideChar (codePage, flags, bytes, (int) count, wide.data(), needed) != needed)
            return {};

        return fromWide (wide);
    }

    /** How many bytes at the end of a full capture are the start of a UTF-8 sequence
        that the capacity cut off, so that a cut letter does not make valid UTF-8 look
        like some other encoding.
    */
    size_t incompleteUtf8Tail (const char* bytes, size_t count)
    {
        for (size_t back = 1; back <= 3 && back <= count; ++back)
        {
            const auto b = (juce::uint8) bytes[count - back];

            if ((b & 0xc0) == 0x80)
                continue;   // a continuation byte: look further back for its lead

            const size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
            return length > back ? back : 0;
        }

        return 0;
    }

    /** The text a console program wrote into the pipe.

        - Behind the UTF-16LE byte-order mark (FF FE), UTF-16LE: WMIC writes that when its
          output is not a console.
        - Otherwise UTF-8 where the bytes are valid UTF-8 (ASCII is).
        - Otherwise the OEM code page ("GetOEMCP function"): console programs write text
          in the console's output code page ("GetConsoleOutputCP function"), which is the
          OEM code page unless someone changed it, and into a pipe they keep to it: 850 on
          a German and 932 on a Japanese Windows (Wine's own cmd does the same).

        The text ends at a first zero byte, as the report reads it. Line ends of CR CR LF,
        which WMIC writes into a pipe, become CR LF.
    */
    juce::String textFromOutput (const char* bytes, size_t count, bool full)
    {
        juce::String text;

        if (count >= 2 && (juce::uint8) bytes[0] == 0xff && (juce::uint8) bytes[1] == 0xfe)
        {
            std::wstring wide ((count - 2) / 2, L'\0');
            std::memcpy (wide.data(), bytes + 2, wide.size() * 2);
            text = fromWide (wide.substr (0, wide.find (L'\0')));
        }
        else
        {
            auto length = strnlen (bytes, count);

            if (full && length == count)
                length -= incompleteUtf8Tail (bytes, length);

            if (auto utf8 = decode (CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length))
                text = *utf8;
            else
                text = decode (GetOEMCP(), 0, bytes, strnlen (bytes, count)).value_or (juce::String());
        }

        return text.replace ("\r\r\n", "\r\n");
    }

    /** Puts the text into dest as UTF-8, cut at a letter's boundary to the capacity;
        returns the bytes written and whether the text had to be cut.
    */
    std::pair<size_t, bool> storeUtf8 (const juce::String& text, char* dest, size_t capacity)
    {
        const auto utf8 = text.toRawUTF8();
        const auto total = text.getNumBytesAsUTF8();
        auto size = juce::jmin (total, capacity);

        while (size > 0 && size < total && ((juce::uint8) utf8[size] & 0xc0) == 0x80)
            --size;

        std::memcpy (dest, utf8, size);
        return { size, size < total };
    }
}

namespace
{
    /** One argument as the C runtime and CommandLineToArgvW split it back out of a
        command line ("Parsing C++ command-line arguments"): quoted when it is empty or
        holds a space, tab or quote; inside quotes a quote is escaped with a backslash, and
        backslashes are doubled where a quote follows them.
    */
    void appendArgument (std::wstring& line, const std::wstring& argument)
    {
        if (! line.empty())
            line += L' ';

        if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
        {
            line += argument;
            return;
        }

        line += L'"';

        for (size_t i = 0;; ++i)
        {
            size_t backslashes = 0;

            while (i < argument.size() && argument[i] == L'\\')
            {
                ++backslashes;
                ++i;
            }

            if (i == argument.size())
            {
                line.append (backslashes * 2, L'\\');
                break;
            }

            if (argument[i] == L'"')
                line.append (backslashes * 2 + 1, L'\\');
            else
                line.append (backslashes, L'\\');

            line += argument[i];
        }

        line += L'"';
    }

    /** Closes a handle when it goes. */
    struct OwnedHandle
    {
        HANDLE handle = nullptr;

        OwnedHandle() = default;
        explicit OwnedHandle (HANDLE h) : handle (h == INVALID_HANDLE_VALUE ? nullptr : h) {}
        ~OwnedHandle()                      { reset(); }
        OwnedHandle (const OwnedHandle&) = delete;
        OwnedHandle& operator= (const OwnedHandle&) = delete;

        void reset()                        { if (handle != nullptr) CloseHandle (std::exchange (handle, nullptr)); }
        explicit operator bool() const      { return handle != nullptr; }
    };

    /** A job object that ends every process in it when its last handle closes
        ("JOBOBJECT_BASIC_LIMIT_INFORMATION structure", JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE),
        so that also a capture whose process goes away abruptly leaves nothing running.
        Processes that a process in a job creates are in the job too ("Job Objects":
        unless the job allows breaking away, which this one does not).
    */
    HANDLE createKillingJob()
    {
        const auto job = CreateJobObjectW (nullptr, nullptr);

        if (job == nullptr)
            return nullptr;

        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;

        if (! SetInformationJobObject (job, JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
        {
            CloseHandle (job);
            return nullptr;
        }

        return job;
    }

    /** How long an idle capture waits for the program before it looks at the pipe again. */
    constexpr DWORD idleWaitMs = 10;

    /** The program and the read end of its pipe. */
    struct Running final : RunningProgram
    {
        Running (HANDLE p, HANDLE r) : process (p), pipe (r) {}

        bool hasEnded() override    { return WaitForSingleObject (process, 0) == WAIT_OBJECT_0; }

        /** "PeekNamedPipe function": also for the read end of an anonymous pipe; it fails
            with ERROR_BROKEN_PIPE once every writer has closed it and nothing is left.
        */
        void readAvailable (char* dest, size_t capacity, size_t& count, bool& drained) override
        {
            while (count < capacity)
            {
                DWORD available = 0;

                if (! PeekNamedPipe (pipe, nullptr, 0, nullptr, &available, nullptr))
                {
                    drained = true;
                    return;
                }

                if (available == 0)
                    return;

                DWORD read = 0;

                if (! ReadFile (pipe, dest + count, (DWORD) juce::jmin ((size_t) available, capacity - count), &read, nullptr)
                     || read == 0)
                {
                    drained = true;
                    return;
                }

                count += read;
            }
        }

        /** An anonymous pipe cannot be waited for, so an idle capture waits for the
            program's end a little while before it looks at the pipe again.
        */
        void waitForOutput (int ms, bool, bool justRead) override
        {
            if (! justRead)
                WaitForSingleObject (process, (DWORD) juce::jmin ((int) idleWaitMs, ms));
        }

        HANDLE process, pipe;
    };

    /** The pipe's buffer: a full one makes the program wait until the capture has read it. */
    constexpr DWORD pipeBufferBytes = 65536;
}

std::optional<Captured> capture (const juce::StringArray& command,
                                 char* dest, size_t capacity,
                                 int timeLimitMs,
                                 const std::function<bool()>& shouldStop)
{
    if (command.isEmpty() || command[0].isEmpty())
        return {};

    std::wstring line;

    for (const auto& argument : command)
        appendArgument (line, argument.toWideCharPointer());

    // A program named by its full path is started as exactly that file
    // (lpApplicationName: no search) in its own folder, so that nothing it looks for
    // relative to the current folder comes from wherever this program was started.
    // A bare name (tests only) is looked for as CreateProcessW always does.
    const juce::File program (juce::File::isAbsolutePath (command[0]) ? juce::File (command[0]) : juce::File());
    const auto applicationName = program != juce::File() ? program.getFullPathName() : juce::String();
    const auto folder = program != juce::File() ? program.getParentDirectory().getFullPathName() : juce::String();

    // Standard output and standard error into one pipe, whose read end stays here
    // (not inherited); standard input from NUL, so that a program that reads it ends.
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;

    if (! CreatePipe (&readEnd, &writeEnd, &inheritable, pipeBufferBytes))
        return {};

    OwnedHandle reading (readEnd), writing (writeEnd);
    OwnedHandle nul (CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    if (! SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0) || ! nul)
        return {};

    // The program inherits the pipe's write end and NUL and no other handle of this
    // process, also none that a library made inheritable ("UpdateProcThreadAttribute
    // function", PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the handles to be inherited, each made
    // inheritable, no pseudo handles, with bInheritHandles TRUE in CreateProcess;
    // "InitializeProcThreadAttributeList function": the first call, without a list, gives
    // the size it needs).
    HANDLE inherited[] { writeEnd, nul.handle };
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList (nullptr, 1, 0, &attributeBytes);
    std::vector<char> attributeStorage (attributeBytes);
    auto* attributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributeStorage.data());

    if (attributeBytes == 0 || ! InitializeProcThreadAttributeList (attributeList, 1, 0, &attributeBytes))
        return {};

    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype (&DeleteProcThreadAttributeList)>
        attributeListOwner (attributeList, DeleteProcThreadAttributeList);

    if (! UpdateProcThreadAttribute (attributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited, sizeof (inherited), nullptr, nullptr))
        return {};

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.handle;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = attributeList;

    // Started suspended and put into the job before it runs a single instruction, so that
    // nothing it starts can be outside the job ("AssignProcessToJobObject function").
    // CREATE_NO_WINDOW: a console program gets no console window.
    OwnedHandle job (createKillingJob());
    PROCESS_INFORMATION info {};

    if (! CreateProcessW (applicationName.isEmpty() ? nullptr : applicationName.toWideCharPointer(),
                          line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, folder.isEmpty() ? nullptr : folder.toWideCharPointer(),
                          &startup.StartupInfo, &info))
        return {};

    OwnedHandle process (info.hProcess), thread (info.hThread);

    // Where no job could be made or joined (a job that forbids nested jobs on a system
    // before Windows 8), the program still runs; ending it then ends only the program.
    const auto inJob = job && AssignProcessToJobObject (job.handle, process.handle);

    ResumeThread (thread.handle);
    thread.reset();
    writing.reset();   // the program's copy is the only writer now
    nul.reset();

    Running running (process.handle, reading.handle);
    const auto read = readOutput (running, dest, capacity, timeLimitMs, shouldStop);
    const auto count = read.count;

    // "TerminateJobObject function": ends every process in the job, the program's own
    // children included; closing the job's handle would do the same.
    if (inJob)
        TerminateJobObject (job.handle, 1);
    else if (WaitForSingleObject (process.handle, 0) != WAIT_OBJECT_0)
        TerminateProcess (process.handle, 1);

    const auto full = count >= capacity;
    const auto endsAtZero = strnlen (dest, count) < count && ! (count >= 2 && (juce::uint8) dest[0] == 0xff && (juce::uint8) dest[1] == 0xfe);
    auto [size, cut] = storeUtf8 (textFromOutput (dest, count, full), dest, capacity);

    // A zero byte ends the report's text, as it does on other platforms.
    if (endsAtZero && size < capacity)
        dest[size++] = 0;

    return Captured { size, read.timedOut, full || cut };
}

} // namespace SystemCommands
