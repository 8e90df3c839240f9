#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "logging/ProductLocations.h"
#include "platform/SystemCommands.h"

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

    EXPECT_EQ (commands[0].programs[0], list ({ in ("systeminfo.exe") }));
    EXPECT_EQ (commands[1].programs[0], list ({ in ("wbem\\WMIC.exe"), "path", "Win32_VideoController" }));
    EXPECT_EQ (commands[2].programs[0], list ({ in ("reg.exe"), "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" }));

    EXPECT_TRUE (commands[0].fallback.empty());
    EXPECT_TRUE (commands[2].fallback.empty());
    ASSERT_EQ (commands[1].fallback.size(), 1u);
    EXPECT_EQ (commands[1].fallback[0], list ({ in ("WindowsPowerShell\\v1.0\\powershell.exe"),
                                                "-NoProfile", "-NonInteractive", "-Command",
                                                "Get-CimInstance Win32_VideoController | Format-List *" }));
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

TEST (WindowsReport, VideoSectionFallsBackToPowerShellOnlyWhereWmicCannotStart)
{
    ASSERT_TRUE (consoleWriter().existsAsFile());
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    struct Case { const char* name; bool wmic; bool powerShell; juce::String video; };

    const Case cases[]
    {
        { "WMIC there",       true,  true,  "ran WMIC.exe\r\npath\r\nWin32_VideoController\r\n\r\n" },
        { "WMIC missing",     false, true,  "ran powershell.exe\r\n-NoProfile\r\n-NonInteractive\r\n-Command\r\n"
                                            "Get-CimInstance Win32_VideoController | Format-List *\r\n\r\n" },
        { "neither",          false, false, "--- failed to execute ---\r\n" },
    };

    for (const auto& c : cases)
    {
        // A system folder of stand-ins, laid out as Windows lays out its own.
        const auto folder = sandbox::home().getChildFile ("system-" + juce::String (c.name).replace (" ", "-"));
        placeStandIn (folder.getChildFile ("systeminfo.exe"));
        placeStandIn (folder.getChildFile ("reg.exe"));

        if (c.wmic)
            placeStandIn (folder.getChildFile ("wbem").getChildFile ("WMIC.exe"));

        if (c.powerShell)
            placeStandIn (folder.getChildFile ("WindowsPowerShell").getChildFile ("v1.0").getChildFile ("powershell.exe"));

        const auto file = writeSystemReport (SystemCommands::reportCommandsIn (folder));
        ASSERT_TRUE (file.has_value()) << c.name;

        const auto report = sandbox::readBytes (*file);
        EXPECT_EQ (section (report, videoHeader), c.video) << c.name;
        EXPECT_EQ (section (report, systemHeader), "ran systeminfo.exe\r\n\r\n") << c.name;
        EXPECT_TRUE (section (report, cryptoHeader).startsWith ("ran reg.exe\r\nquery\r\n")) << c.name;
    }

    // Without a system folder nothing is started by a bare name.
    for (const auto& c : SystemCommands::reportCommandsIn ({}))
        for (const auto& p : c.programs)
            EXPECT_TRUE (p.isEmpty()) << c.header;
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
