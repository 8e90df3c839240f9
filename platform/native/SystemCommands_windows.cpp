#include "platform/SystemCommands.h"

#include "platform/native/WindowsHeaders.h"

#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace SystemCommands
{

namespace
{
    // The section headers are the Windows command texts on every platform.
    constexpr const char* systemHeader       = "systeminfo";
    constexpr const char* videoHeader        = "WMIC path Win32_VideoController";
    constexpr const char* cryptographyHeader = "reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\"";

    // How often a running capture looks at its stop request and its time limit.
    constexpr int pollIntervalMs = 50;
}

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
        // installations. Where it cannot be started, Windows PowerShell (part of every
        // Windows 10 and 11) lists the same class, under the same header.
        // -NoProfile: no user script runs elevated; -NonInteractive: nothing waits for an
        // answer. No window opens, as for every capture (JUCE starts it with CREATE_NO_WINDOW).
        { videoHeader,
          { inSystemFolder ("wbem\\WMIC.exe", { "path", "Win32_VideoController" }) },
          { inSystemFolder ("WindowsPowerShell\\v1.0\\powershell.exe",
                            { "-NoProfile", "-NonInteractive", "-Command",
                              "Get-CimInstance Win32_VideoController | Format-List *" }) } },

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

std::optional<Captured> capture (const juce::StringArray& command,
                                 char* dest, size_t capacity,
                                 int timeLimitMs,
                                 const std::function<bool()>& shouldStop)
{
    juce::ChildProcess process;

    // The default stream flags send standard output and standard error into one pipe
    // and open no window.
    if (command.isEmpty() || ! process.start (command))
        return {};

    // readProcessOutput keeps reading until dest is full or the program has ended, so it
    // runs on a thread of its own; ending the program is what releases it.
    size_t count = 0;
    juce::WaitableEvent finished;

    std::thread reader ([&]
    {
        // JUCE's Windows read returns nothing only once the program has ended, but it
        // looks at the pipe before it asks whether the program still runs: what the
        // program wrote just before it ended can arrive in between, so one more read
        // after an empty one collects it.
        for (bool emptyOnce = false; count < capacity;)
        {
            const auto n = process.readProcessOutput (dest + count, (int) juce::jmin (capacity - count, (size_t) 1 << 30));

            if (n > 0)
            {
                count += (size_t) n;
                emptyOnce = false;
            }
            else if (std::exchange (emptyOnce, true))
            {
                break;
            }
        }

        finished.signal();
    });

    const auto start = juce::Time::getMillisecondCounter();
    bool timedOut = false;

    for (;;)
    {
        const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

        if (shouldStop && shouldStop())
            break;

        if (remaining <= 0)
        {
            timedOut = true;
            break;
        }

        if (finished.wait (juce::jmin (pollIntervalMs, remaining)))
            break;
    }

    if (process.isRunning())
        process.kill();

    reader.join();

    const auto full = count >= capacity;
    const auto endsAtZero = strnlen (dest, count) < count && ! (count >= 2 && (juce::uint8) dest[0] == 0xff && (juce::uint8) dest[1] == 0xfe);
    auto [size, cut] = storeUtf8 (textFromOutput (dest, count, full), dest, capacity);

    // A zero byte ends the report's text, as it does on other platforms.
    if (endsAtZero && size < capacity)
        dest[size++] = 0;

    return Captured { size, timedOut, full || cut };
}

} // namespace SystemCommands
