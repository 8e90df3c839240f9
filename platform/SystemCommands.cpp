#include "SystemCommands.h"

#if JUCE_WINDOWS
 #include <cstring>
 #include <string>
 #include <thread>
 #include <utility>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <spawn.h>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>

 extern char** environ;
#endif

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
       #if JUCE_WINDOWS
        { systemHeader,       { juce::StringArray { "systeminfo" } } },
        { videoHeader,        { juce::StringArray { "WMIC", "path", "Win32_VideoController" } } },

        // Without a command interpreter the quotes only group the argument, which has no
        // spaces, so the key path goes as one plain argument.
        { cryptographyHeader, { juce::StringArray { "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" } } },
       #else
        // All of these are on a fresh Debian system except lspci (pciutils); a program
        // that is missing only drops its own part of the section.
        { systemHeader,       { juce::StringArray { "uname", "-a" },
                                juce::StringArray { "cat", "/etc/os-release" } } },

        // The display controllers on the PCI bus by name, then every DRM card's device
        // (driver, PCI id and slot), which also covers cards that are not on PCI.
        { videoHeader,        { juce::StringArray { "lspci", "-nn", "-d", "::0300" },
                                juce::StringArray { "find", "/sys/class/drm/", "-maxdepth", "1", "-name", "card*",
                                                    "!", "-name", "*-*", "-print",
                                                    "-exec", "cat", "{}/device/uevent", ";" } } },

        // The cryptography key holds the machine's GUID; the machine id is its counterpart.
        { cryptographyHeader, { juce::StringArray { "cat", "/etc/machine-id" } } },
       #endif
    };

    return commands;
}

//==============================================================================
#if JUCE_WINDOWS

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

#else

namespace
{
    /** True once the child has ended. It stays unreaped (a zombie) so that its process
        id, which is also its process group's id, cannot be reused before the group is
        killed.
    */
    bool hasEnded (pid_t pid)
    {
        siginfo_t info {};

        if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;

        return info.si_pid != 0;
    }

    /** Reads what the pipe holds now without waiting; sets drained at its end or on an error. */
    void readAvailable (int fd, char* dest, size_t capacity, size_t& count, bool& drained)
    {
        while (count < capacity)
        {
            const auto n = ::read (fd, dest + count, capacity - count);

            if (n > 0)
            {
                count += (size_t) n;
            }
            else if (n < 0 && errno == EINTR)
            {
                continue;
            }
            else
            {
                drained = (n == 0 || errno != EAGAIN);
                return;
            }
        }
    }
}

std::optional<size_t> capture (const juce::StringArray& command,
                               char* dest, size_t capacity,
                               int timeLimitMs,
                               const std::function<bool()>& shouldStop)
{
    if (command.isEmpty() || command[0].isEmpty())
        return {};

    // posix_spawnp reports a program that cannot be executed as an error, where a plain
    // fork and exec would leave a child that merely exits.
    std::vector<std::string> arguments;

    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // Close-on-exec, so that no other child started meanwhile holds the pipe open.
    int pipeEnds[2] = {};

    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);

    // A process group of its own, so that ending the capture also ends whatever the
    // program started, which could otherwise keep the pipe open; and the default
    // handling of a closed pipe, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setpgroup (&attributes, 0);

    sigset_t noSignals, defaultSignals;
    sigemptyset (&noSignals);
    sigemptyset (&defaultSignals);
    sigaddset (&defaultSignals, SIGPIPE);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaultSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto error = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (pipeEnds[1]);

    if (error != 0)
    {
        ::close (pipeEnds[0]);
        return {};
    }

    const int fd = pipeEnds[0];
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);

    const auto start = juce::Time::getMillisecondCounter();
    size_t count = 0;
    bool drained = false;

    while (count < capacity && ! (shouldStop && shouldStop()))
    {
        // Once the program has ended, everything it printed is in the pipe, so one more
        // read takes the rest; something it left running is not waited for.
        const auto ended = hasEnded (pid);

        if (! drained)
            readAvailable (fd, dest, capacity, count, drained);

        if (ended)
            break;

        const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

        if (remaining <= 0)
            break;

        pollfd request { fd, POLLIN, 0 };
        ::poll (&request, drained ? 0 : 1, juce::jmin (pollIntervalMs, remaining));
    }

    ::close (fd);

    // The group's id is the program's process id, still reserved while it is unreaped.
    ::kill (-pid, SIGKILL);

    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    return count;
}

#endif

} // namespace SystemCommands
