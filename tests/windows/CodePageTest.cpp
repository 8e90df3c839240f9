#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"

#include <windows.h>

/*  What console programs write into the report's pipe, in the encodings that real
    Windows machines bring: the OEM code page of the system's language, UTF-16 behind a
    byte-order mark, and WMIC's CR CR LF line ends. The writer is the small console
    program built beside this test (ConsoleWriter.cpp), which encodes as console
    programs do.

    CTest runs this program three times: as Wine starts by default (OEM code page 437),
    and under a German and a Japanese locale (850 and 932), which the build generates
    with localedef and hands to Wine through LOCPATH and KELVANE_TEST_LOCALE, which the
    test launchers turn into LANG and LC_ALL. KELVANE_EXPECTED_OEMCP
    then names the code page that the locale must have brought.
*/

namespace
{
    juce::File consoleWriter()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kelvane_console_writer.exe");
    }

    /** Letters of the system's language that its OEM code page holds, and ASCII does not. */
    std::optional<juce::String> lettersOfThisCodePage()
    {
        switch (GetOEMCP())
        {
            case 437:
            case 850:  return juce::CharPointer_UTF8 ("Gr\xc3\xb6\xc3\x9f" "e: 1 Ger\xc3\xa4t, \xc3\x9c" "bersicht f\xc3\xbcr Caf\xc3\xa9");
            case 932:  return juce::CharPointer_UTF8 ("\xe3\x83\x93\xe3\x83\x87\xe3\x82\xaa \xe3\x82\xb3\xe3\x83\xb3\xe3\x83\x88\xe3\x83\xad\xe3\x83\xbc\xe3\x83\xa9\xe3\x83\xbc \xe5\x90\x8d\xe5\x89\x8d");
            default:   return {};
        }
    }

    std::string utf8 (const juce::String& s)   { return s.toStdString(); }
}

TEST (ReportCodePages, TheLocaleBringsItsOemCodePage)
{
    const auto expected = juce::SystemStats::getEnvironmentVariable ("KELVANE_EXPECTED_OEMCP", {});

    if (expected.isEmpty())
        GTEST_SKIP() << "Wine's default locale, OEM code page " << GetOEMCP();

    EXPECT_EQ ((int) GetOEMCP(), expected.getIntValue());
}

TEST (ReportCodePages, OutputBecomesUtf8WithTheRightLetters)
{
    ASSERT_TRUE (consoleWriter().existsAsFile());

    const auto letters = lettersOfThisCodePage();
    ASSERT_TRUE (letters.has_value()) << "no letters for OEM code page " << GetOEMCP();

    // The letters in this code page, as the writer puts them into the pipe: not UTF-8.
    const auto wide = letters->toWideCharPointer();
    char oem[256] = {};
    const auto oemBytes = WideCharToMultiByte (CP_OEMCP, 0, wide, -1, oem, (int) sizeof (oem), nullptr, nullptr);
    ASSERT_GT (oemBytes, 1);
    ASSERT_FALSE (juce::CharPointer_UTF8::isValidString (oem, oemBytes - 1)) << "code page " << GetOEMCP();

    struct Case { const char* name; juce::StringArray arguments; juce::String text; };

    const Case cases[]
    {
        { "OEM code page",          { "--oem", *letters },        *letters },
        { "UTF-8 stays",            { "--hex", "c3a9e282ac" },    juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x82\xac") },
        { "UTF-16 behind its mark", { "--hex", "fffe4100e900" },  juce::CharPointer_UTF8 ("A\xc3\xa9") },
        { "CR CR LF becomes CR LF", { "--hex", "610d0d0a620d0a" }, "a\r\nb\r\n" },
        { "UTF-16 with CR CR LF",   { "--hex", "fffe61000d000d000a00" }, "a\r\n" },
    };

    for (const auto& c : cases)
    {
        auto command = c.arguments;
        command.insert (0, consoleWriter().getFullPathName());

        const auto text = runCommand (command);
        ASSERT_TRUE (text.has_value()) << c.name;
        EXPECT_EQ (utf8 (*text), utf8 (c.text)) << c.name;
    }

    // UTF-8 that the 65,536-byte limit cuts inside a letter is still read as UTF-8: 21,846
    // euro signs are 65,538 bytes, so the last one loses its last two bytes.
    {
        const auto text = runCommand ({ consoleWriter().getFullPathName(), "--repeat", "21846", "e282ac" });
        ASSERT_TRUE (text.has_value());

        std::string euros;

        for (int i = 0; i < 21845; ++i)
            euros += "\xe2\x82\xac";

        EXPECT_EQ (utf8 (*text), euros + "\n" + cutShortBySizeText) << "cut UTF-8";
    }

    // And so the report file holds the letters, as UTF-8.
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());
    const auto file = writeSystemReport ({ { "writer", { juce::StringArray { consoleWriter().getFullPathName(), "--oem", *letters } } } });
    ASSERT_TRUE (file.has_value());
    EXPECT_EQ (sandbox::readBytes (*file), "=== writer ===\r\n" + utf8 (*letters) + "\r\n");
}
