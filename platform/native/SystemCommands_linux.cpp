#include "platform/SystemCommands.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace SystemCommands
{

const std::vector<ReportCommand>& reportCommands()
{
    static const std::vector<ReportCommand> commands
    {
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
    };

    return commands;
}

namespace
{
    /** True once the child has ended. It stays unreaped (a zombie) so that its process
        id, which is also its process group's id, cannot be reused before the group is
        killed.
    */
    bool programHasEnded (pid_t pid)
    {
        siginfo_t info {};

        if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;

        return info.si_pid != 0;
    }

    /** The program, its group and the read end of its pipe. */
    struct Running final : RunningProgram
    {
        Running (pid_t p, int f) : pid (p), fd (f) {}

        bool hasEnded() override    { return programHasEnded (pid); }

        void readAvailable (char* dest, size_t capacity, size_t& count, bool& drained) override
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

        void waitForOutput (int ms, bool drained, bool) override
        {
            pollfd request { fd, POLLIN, 0 };
            ::poll (&request, drained ? 0 : 1, ms);
        }

        pid_t pid;
        int fd;
    };
}

std::optional<Captured> capture (const juce::StringArray& command,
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

    // The program gets its three standard descriptors and nothing else: whatever else is
    // open here, also what a library opened without close-on-exec, is closed in the child
    // before it runs (glibc 2.34 and later).
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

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

    Running running (pid, fd);
    auto captured = readOutput (running, dest, capacity, timeLimitMs, shouldStop);
    captured.full = captured.count >= capacity;

    ::close (fd);

    // The group's id is the program's process id, still reserved while it is unreaped.
    ::kill (-pid, SIGKILL);

    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    return captured;
}

} // namespace SystemCommands
