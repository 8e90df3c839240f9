#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"
#include "platform/SystemCommands.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

/*  The system report with the real Windows commands, as Wine provides them. Wine 8 is not
    Windows here: its systeminfo prints nothing, and its wmic answers the "path" form with
    "Command line not supported". So the sections of those two are taken as the platform
    gives them; what must hold everywhere is the layout: the three headers in order, each
    section's bytes, and the file's line ends and encoding. Wine's reg.exe is real enough
    that the cryptography section must show the machine's GUID.
*/

namespace
{
    const juce::String systemHeader = "=== systeminfo ===\r\n";
    const juce::String videoHeader  = "=== WMIC path Win32_VideoController ===\r\n";
    const juce::String cryptoHeader = "=== reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\" ===\r\n";

    std::string report()
    {
        const auto folder = makerDocumentsFolder();

        if (! folder.createDirectory().wasOk())
            return {};

        const auto file = writeSystemReport();
        return file.has_value() ? sandbox::readBytes (*file) : std::string();
    }
}

TEST (WindowsReport, SectionsRunTheWindowsCommandsFromTheSystemFolder)
{
    const auto system = SystemCommands::systemFolder();
    ASSERT_TRUE (system.isDirectory()) << system.getFullPathName();
    ASSERT_TRUE (system.getChildFile ("kernel32.dll").existsAsFile()) << system.getFullPathName();

    const auto& commands = SystemCommands::reportCommands();
    ASSERT_EQ (commands.size(), 3u);

    EXPECT_EQ (commands[0].header, "systeminfo");
    EXPECT_EQ (commands[1].header, "WMIC path Win32_VideoController");
    EXPECT_EQ (commands[2].header, "reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\"");

    for (auto& c : commands)
        EXPECT_EQ (c.programs.size(), 1u) << c.header;

    const auto in = [&] (const char* path) { return system.getChildFile (path).getFullPathName(); };
    const auto list = [] (std::initializer_list<juce::String> items) { return juce::StringArray (items.begin(), (int) items.size()); };

    EXPECT_EQ (commands[0].programs[0].commandLine, list ({ in ("systeminfo.exe") }));
    EXPECT_EQ (commands[1].programs[0].commandLine, list ({ in ("wbem\\WMIC.exe"), "path", "Win32_VideoController" }));
    EXPECT_EQ (commands[2].programs[0].commandLine, list ({ in ("reg.exe"), "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" }));

    // Where WMIC is gone, this process asks WMI itself: no program starts in its place.
    EXPECT_TRUE (commands[0].fallback.empty());
    EXPECT_TRUE (commands[2].fallback.empty());
    ASSERT_EQ (commands[1].fallback.size(), 1u);
    EXPECT_TRUE (commands[1].fallback[0].query != nullptr);
}

namespace
{
    /** The small console program built beside this test (ConsoleWriter.cpp). */
    juce::File consoleWriter()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kelvane_console_writer.exe");
    }

    /** A copy of the console program under another name: it then reports that name. */
    void placeStandIn (const juce::File& target)
    {
        ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (consoleWriter().copyFileTo (target)) << target.getFullPathName();
    }

    /** The text of one section of a report: what lies between its header line and the next header. */
    juce::String section (const std::string& report, const juce::String& header)
    {
        const auto text = juce::String::fromUTF8 (report.data(), (int) report.size());
        const auto start = text.indexOf (header);

        if (start < 0)
            return "(no section)";

        const auto body = text.substring (start + header.length());
        const auto next = body.indexOf ("\r\n=== ");
        return next < 0 ? body : body.substring (0, next + 2);
    }
}

TEST (WindowsReport, VideoSectionAsksWmiInThisProcessOnlyWhereWmicCannotStart)
{
    ASSERT_TRUE (consoleWriter().existsAsFile());
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    // A PowerShell stand-in lies in every system folder here: it must never run.
    struct Case { const char* name; bool wmic; };
    const Case cases[] { { "WMIC there", true }, { "WMIC missing", false } };

    for (const auto& c : cases)
    {
        // A system folder of stand-ins, laid out as Windows lays out its own.
        const auto folder = sandbox::home().getChildFile ("system-" + juce::String (c.name).replace (" ", "-"));
        placeStandIn (folder.getChildFile ("systeminfo.exe"));
        placeStandIn (folder.getChildFile ("reg.exe"));
        placeStandIn (folder.getChildFile ("WindowsPowerShell").getChildFile ("v1.0").getChildFile ("powershell.exe"));

        if (c.wmic)
            placeStandIn (folder.getChildFile ("wbem").getChildFile ("WMIC.exe"));

        const auto file = writeSystemReport (SystemCommands::reportCommandsIn (folder));
        ASSERT_TRUE (file.has_value()) << c.name;

        const auto report = sandbox::readBytes (*file);
        const auto video = section (report, videoHeader);

        if (c.wmic)
            EXPECT_EQ (video, "ran WMIC.exe\r\npath\r\nWin32_VideoController\r\n\r\n") << c.name;
        else
            EXPECT_TRUE (video.startsWith ("AdapterCompatibility : ") || video.contains ("\r\nName : ")) << c.name << ": " << video;

        EXPECT_FALSE (video.contains ("powershell")) << c.name;
        EXPECT_EQ (section (report, systemHeader), "ran systeminfo.exe\r\n\r\n") << c.name;
        EXPECT_TRUE (section (report, cryptoHeader).startsWith ("ran reg.exe\r\nquery\r\n")) << c.name;
    }

    // Without a system folder nothing is started by a bare name.
    for (const auto& c : SystemCommands::reportCommandsIn ({}))
        for (const auto& p : c.programs)
            EXPECT_TRUE (p.commandLine.isEmpty()) << c.header;
}

namespace
{
    struct WmiAnswer
    {
        std::optional<SystemCommands::Captured> captured;
        std::string text;
    };

    WmiAnswer askWmi (const char* wmiNamespace, const char* query, size_t capacity = 65536,
                      int timeLimitMs = 120000, const std::function<bool()>& shouldStop = {})
    {
        std::vector<char> buffer (capacity + 1, 0);
        WmiAnswer a;
        a.captured = SystemCommands::queryWmi (wmiNamespace, query, buffer.data(), capacity, timeLimitMs, shouldStop);

        if (a.captured.has_value())
            a.text.assign (buffer.data(), a.captured->count);

        return a;
    }
}

TEST (WindowsReport, WmiAnswerListsEveryPropertyOfEveryInstance)
{
    const auto full = askWmi ("ROOT\\CIMV2", "SELECT * FROM Win32_VideoController");
    ASSERT_TRUE (full.captured.has_value());
    EXPECT_FALSE (full.captured->timedOut);
    EXPECT_FALSE (full.captured->full);
    RecordProperty ("answer", full.text);

    // "Name : value" lines with CR LF ends; no system property (__CLASS and the like).
    const auto text = juce::String::fromUTF8 (full.text.data(), (int) full.text.size());
    ASSERT_TRUE (text.endsWith ("\r\n")) << full.text;
    int properties = 0;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty())
            continue;

        EXPECT_TRUE (line.contains (" : ")) << line;
        EXPECT_FALSE (line.startsWith ("__")) << line;
        ++properties;
    }

    EXPECT_GT (properties, 10) << full.text;
    EXPECT_TRUE (text.contains ("\r\nCaption : ") || text.startsWith ("Caption : ")) << full.text;
    EXPECT_TRUE (text.containsIgnoreCase ("\r\nDeviceID : VideoController1\r\n")) << full.text;   // Wine spells it DeviceId

    // The byte limit: the first bytes of the same answer, cut at a letter's boundary.
    const auto cut = askWmi ("ROOT\\CIMV2", "SELECT * FROM Win32_VideoController", 100);
    ASSERT_TRUE (cut.captured.has_value());
    EXPECT_TRUE (cut.captured->full);
    EXPECT_LE (cut.text.size(), 100u);
    EXPECT_GE (cut.text.size(), 97u);
    EXPECT_EQ (full.text.rfind (cut.text, 0), 0u) << cut.text;

    // A stop request ends it at once; what little it has is no failure.
    const auto stopped = askWmi ("ROOT\\CIMV2", "SELECT * FROM Win32_VideoController", 65536, 120000, [] { return true; });
    EXPECT_TRUE (stopped.captured.has_value());
}

TEST (WindowsReport, WmiThatCannotAnswerFailsTheSection)
{
    // Where WMI cannot answer, the section says so as for a program that cannot start.
    // (An unknown class, which Windows refuses with WBEM_E_INVALID_CLASS, Wine answers
    // with no instances, so it is not among the cases.)
    struct Case { const char* name; const char* wmiNamespace; const char* query; };
    const Case cases[]
    {
        { "no such namespace", "ROOT\\KELVANE_NO_SUCH_NAMESPACE", "SELECT * FROM Win32_VideoController" },
        { "not WQL",           "ROOT\\CIMV2", "KELVANE IS NOT A QUERY" },
    };

    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    for (const auto& c : cases)
    {
        EXPECT_FALSE (askWmi (c.wmiNamespace, c.query).captured.has_value()) << c.name;

        const std::vector<SystemCommands::ReportCommand> commands
        {
            { "video", { juce::StringArray { "kelvane-no-such-program.exe" } },
              { SystemCommands::Program (c.name, [&c] (char* dest, size_t capacity, int timeLimitMs, const std::function<bool()>& shouldStop)
                                                 {
                                                     return SystemCommands::queryWmi (c.wmiNamespace, c.query, dest, capacity, timeLimitMs, shouldStop);
                                                 }) } },
        };

        const auto file = writeSystemReport (commands);
        ASSERT_TRUE (file.has_value()) << c.name;
        EXPECT_EQ (sandbox::readBytes (*file), "=== video ===\r\n--- failed to execute ---\r\n") << c.name;
    }
}

TEST (WindowsReport, VideoSectionComesFromWmiWhereWmicIsRemoved)
{
    // WMIC removed from this test's own Wine prefix, as Windows 11 24H2 removes it.
    const auto wmic = SystemCommands::systemFolder().getChildFile ("wbem").getChildFile ("WMIC.exe");
    ASSERT_TRUE (wmic.existsAsFile()) << wmic.getFullPathName();
    ASSERT_TRUE (wmic.deleteFile());

    // The fixture works: WMIC cannot be started any more.
    ASSERT_FALSE (runCommand ({ wmic.getFullPathName(), "path", "Win32_VideoController" }).has_value());

    const auto bytes = report();
    ASSERT_FALSE (bytes.empty());
    const auto video = section (bytes, videoHeader);

    EXPECT_FALSE (video.contains ("--- failed to execute ---")) << video;
    EXPECT_TRUE (video.contains ("Caption : ")) << video;
    EXPECT_TRUE (video.containsIgnoreCase ("DeviceID : ")) << video;
    EXPECT_TRUE (section (bytes, cryptoHeader).contains ("MachineGuid"));
}

TEST (WindowsReport, ProgramsPlantedInTheCurrentFolderAreNeverRun)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    const auto planted = sandbox::home().getChildFile ("Downloads");

    for (const auto* name : { "systeminfo.exe", "WMIC.exe", "reg.exe", "powershell.exe" })
        placeStandIn (planted.getChildFile (name));

    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (planted.setAsCurrentWorkingDirectory());

    // The fixture works: started by its bare name, reg is the planted one.
    const auto bare = runCommand ({ "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" });
    const auto file = writeSystemReport();

    previous.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (bare.has_value());
    EXPECT_TRUE (bare->startsWith ("ran reg.exe")) << *bare;

    ASSERT_TRUE (file.has_value());
    const auto report = sandbox::readBytes (*file);
    EXPECT_EQ (report.find ("ran "), std::string::npos) << report;
    EXPECT_NE (report.find ("MachineGuid"), std::string::npos) << report;
}

TEST (WindowsReport, ReportHoldsTheThreeSectionsInOrderWithCrLfLineEnds)
{
    const auto bytes = report();
    ASSERT_FALSE (bytes.empty());

    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size())) << "UTF-8 throughout";
    EXPECT_EQ (bytes.find ("\xef\xbb\xbf"), std::string::npos) << "no byte-order mark, also not a converted one";
    EXPECT_EQ (bytes.find ("\xff\xfe"), std::string::npos) << "no UTF-16 byte-order mark: WMIC's output is converted";

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;

    const auto system = text.indexOf (systemHeader);
    const auto video  = text.indexOf (videoHeader);
    const auto crypto = text.indexOf (cryptoHeader);

    EXPECT_EQ (system, 0);
    EXPECT_GT (video, system);
    EXPECT_GT (crypto, video);

    // No section was refused: Wine has all three programs, whatever they print.
    EXPECT_FALSE (text.contains ("--- failed to execute ---")) << text;

    // Every section, also an empty one, ends with the report's own line end.
    EXPECT_TRUE (text.substring (0, video).endsWith ("\r\n"));
    EXPECT_TRUE (text.substring (0, crypto).endsWith ("\r\n"));
    EXPECT_TRUE (text.endsWith ("\r\n"));

    // Wine's wmic refuses the "path" form (Windows lists the controllers); either way
    // its answer is text now, not just the first letter of it.
    const auto videoSection = text.substring (video + videoHeader.length(), crypto);
    EXPECT_NE (videoSection.trim().length(), 1) << videoSection;

    // reg query prints the key's name and its values; the machine GUID is among them.
    const auto cryptoSection = text.substring (crypto + cryptoHeader.length());
    EXPECT_TRUE (cryptoSection.containsIgnoreCase ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography")) << cryptoSection;
    EXPECT_TRUE (cryptoSection.contains ("MachineGuid")) << cryptoSection;
    EXPECT_TRUE (cryptoSection.contains ("REG_SZ")) << cryptoSection;
}

TEST (WindowsReport, MissingProgramIsReportedAndDoesNotStopTheOthers)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    const std::vector<SystemCommands::ReportCommand> commands
    {
        { "no-such-program", { juce::StringArray { "kelvane-no-such-program.exe" } } },
        { "reg query", { juce::StringArray { "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" } } },
    };

    const auto file = writeSystemReport (commands);
    ASSERT_TRUE (file.has_value());

    const auto bytes = sandbox::readBytes (*file);
    EXPECT_EQ (bytes.rfind ("=== no-such-program ===\r\n--- failed to execute ---\r\n=== reg query ===\r\n", 0), 0u) << bytes;
    EXPECT_NE (bytes.find ("MachineGuid"), std::string::npos) << bytes;
}
