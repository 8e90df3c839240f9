#include "platform/SystemCommands.h"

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

const std::vector<ReportCommand>& reportCommands()
{
    static const std::vector<ReportCommand> commands
    {
        { systemHeader,       { juce::StringArray { "systeminfo" } } },
        { videoHeader,        { juce::StringArray { "WMIC", "path", "Win32_VideoController" } } },

        // Without a command interpreter the quotes only group the argument, which has no
        // spaces, so the key path goes as one plain argument.
        { cryptographyHeader, { juce::StringArray { "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" } } },
    };

    return commands;
}

namespace
{
    /** WMIC writes UTF-16LE behind a byte-order mark when its output is not a console, as
        it does into this pipe. Such a capture is turned into UTF-8 in place, so that the
        report holds its text rather than the mark and the first letter before a zero
        byte; output without the mark is left as it is. The UTF-8 text is cut, at a
        character's boundary, to the capacity.
    */
    size_t utf8FromWideOutput (char* dest, size_t count, size_t capacity)
    {
        if (count < 2 || (juce::uint8) dest[0] != 0xff || (juce::uint8) dest[1] != 0xfe)
            return count;

        std::u16string wide ((count - 2) / 2, u'\0');
        std::memcpy (wide.data(), dest + 2, wide.size() * 2);

        const auto text = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (wide.c_str())),
                                        wide.size());
        const auto utf8 = text.toUTF8();
        auto size = juce::jmin (text.getNumBytesAsUTF8(), capacity);

        while (size > 0 && size < text.getNumBytesAsUTF8() && ((juce::uint8) utf8.getAddress()[size] & 0xc0) == 0x80)
            --size;

        std::memcpy (dest, utf8.getAddress(), size);
        return size;
    }
}

std::optional<size_t> capture (const juce::StringArray& command,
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

    for (;;)
    {
        const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

        if (remaining <= 0 || (shouldStop && shouldStop()))
            break;

        if (finished.wait (juce::jmin (pollIntervalMs, remaining)))
            break;
    }

    if (process.isRunning())
        process.kill();

    reader.join();
    return utf8FromWideOutput (dest, count, capacity);
}

} // namespace SystemCommands
