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

TEST (WindowsReport, SectionsRunTheWindowsCommandsExactlyAsListed)
{
    const auto& commands = SystemCommands::reportCommands();
    ASSERT_EQ (commands.size(), 3u);

    EXPECT_EQ (commands[0].header, "systeminfo");
    EXPECT_EQ (commands[1].header, "WMIC path Win32_VideoController");
    EXPECT_EQ (commands[2].header, "reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\"");

    for (auto& c : commands)
        EXPECT_EQ (c.programs.size(), 1u) << c.header;

    EXPECT_EQ (commands[0].programs[0], juce::StringArray ({ "systeminfo" }));
    EXPECT_EQ (commands[1].programs[0], juce::StringArray ({ "WMIC", "path", "Win32_VideoController" }));
    EXPECT_EQ (commands[2].programs[0], juce::StringArray ({ "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography" }));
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
