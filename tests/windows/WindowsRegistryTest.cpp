#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "logging/LoggingEnablement.h"
#include "product/ProductLocations.h"
#include "platform/Registry.h"

/*  The registry layer against Wine's real registry. Each test process has a Wine prefix
    of its own (see tests/common/wine-run), so HKEY_LOCAL_MACHINE starts without the
    product's key. What the layer wrote is read back twice: through the layer's own
    reader and through reg.exe, a program that shares no code with it.
*/

namespace
{
    const juce::String keyForReg = "HKEY_LOCAL_MACHINE\\" + juce::String (localDumpsKeyPath);

    /** reg.exe's own answer for the product's key (64-bit view), with its exit code. */
    sandbox::ProcessResult regQuery()
    {
        return sandbox::run ({ "reg", "query", keyForReg, "/reg:64" }, 60000);
    }

    /** The value line "    Name    TYPE    data" of a reg query listing, split into its three fields. */
    juce::StringArray regValueLine (const std::string& listing, const juce::String& name)
    {
        for (auto line : juce::StringArray::fromLines (juce::String (listing)))
        {
            // reg separates the fields with four spaces; a path may hold single ones.
            auto fields = juce::StringArray::fromTokens (line.trim().replace ("    ", "\t"), "\t", {});
            fields.trim();
            fields.removeEmptyStrings();

            if (fields.size() >= 2 && fields[0] == name)
                return fields;
        }

        return {};
    }

    const Registry::Value* findValue (const std::vector<Registry::Value>& values, const char* name)
    {
        for (auto& v : values)
            if (v.name == name)
                return &v;

        return nullptr;
    }

    std::string utf16Bytes (const juce::String& text)
    {
        const auto wide = text.toUTF16();
        return std::string (reinterpret_cast<const char*> (wide.getAddress()), wide.sizeInBytes());
    }

    std::string bytesOf (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }
}

TEST (WindowsRegistry, CrashDumpSettingsReachTheRealRegistryAndLeaveWithTheKey)
{
    auto note = LocalDumpsNote::notLooked;   // one run's
    ASSERT_NE (regQuery().exitCode, 0) << "a fresh prefix has no key for the product";

    ASSERT_TRUE (enableCrashDumps (note));

    // The layer's reader: types and the exact stored bytes.
    const auto values = Registry::readValues (localDumpsKeyPath);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (values->size(), 3u);

    const auto* folder = findValue (*values, "DumpFolder");
    ASSERT_NE (folder, nullptr);
    EXPECT_EQ (folder->type, 2u) << "REG_EXPAND_SZ";
    EXPECT_EQ (bytesOf (folder->data), utf16Bytes (crashDumpFolder.getFullPathName()))
        << "UTF-16LE with its terminating zero, counted in the stored size";

    const auto* count = findValue (*values, "DumpCount");
    const auto* type = findValue (*values, "DumpType");
    ASSERT_NE (count, nullptr);
    ASSERT_NE (type, nullptr);
    EXPECT_EQ (count->type, 4u);
    EXPECT_EQ (bytesOf (count->data), std::string ("\x0a\0\0\0", 4));
    EXPECT_EQ (type->type, 4u);
    EXPECT_EQ (bytesOf (type->data), std::string ("\x02\0\0\0", 4));

    // reg.exe's reading of the same key.
    const auto listing = regQuery();
    ASSERT_EQ (listing.exitCode, 0) << listing.output;

    const auto folderLine = regValueLine (listing.output, "DumpFolder");
    ASSERT_EQ (folderLine.size(), 3) << "[" << listing.output << "]" << listing.output.size();
    EXPECT_EQ (folderLine[1], "REG_EXPAND_SZ");
    EXPECT_EQ (folderLine[2], crashDumpFolder.getFullPathName());

    EXPECT_EQ (regValueLine (listing.output, "DumpCount"), juce::StringArray ({ "DumpCount", "REG_DWORD", "0xa" }));
    EXPECT_EQ (regValueLine (listing.output, "DumpType"),  juce::StringArray ({ "DumpType",  "REG_DWORD", "0x2" }));

    // Deleting takes the key with all its values, and only once.
    ASSERT_TRUE (Registry::deleteKey (localDumpsKeyPath));
    EXPECT_NE (regQuery().exitCode, 0);
    EXPECT_FALSE (Registry::readValues (localDumpsKeyPath).has_value());
    EXPECT_FALSE (Registry::deleteKey (localDumpsKeyPath)) << "a missing key cannot be deleted";
}

TEST (WindowsRegistry, ValuesOfOthersStayUntilTheKeyIsDeleted)
{
    auto note = LocalDumpsNote::notLooked;   // one run's
    const auto added = sandbox::run ({ "reg", "add", keyForReg, "/v", "CustomDumpFlags", "/t", "REG_DWORD",
                                       "/d", "289", "/f", "/reg:64" }, 60000);
    ASSERT_EQ (added.exitCode, 0) << added.output;

    ASSERT_TRUE (enableCrashDumps (note));
    EXPECT_EQ (regValueLine (regQuery().output, "CustomDumpFlags"),
               juce::StringArray ({ "CustomDumpFlags", "REG_DWORD", "0x121" }));
    EXPECT_EQ (Registry::readValues (localDumpsKeyPath)->size(), 4u);

    // Writing again replaces the three values without adding any.
    ASSERT_TRUE (enableCrashDumps (note));
    EXPECT_EQ (Registry::readValues (localDumpsKeyPath)->size(), 4u);

    ASSERT_TRUE (Registry::deleteKey (localDumpsKeyPath));
    EXPECT_NE (regQuery().exitCode, 0);
}

TEST (WindowsRegistry, KeyWithSubKeysIsNotDeleted)
{
    const auto subKey = localDumpsKeyPath + "\\Child";
    ASSERT_TRUE (Registry::Key::createOrOpen (subKey).has_value());

    EXPECT_FALSE (Registry::deleteKey (localDumpsKeyPath));
    EXPECT_TRUE (Registry::readValues (localDumpsKeyPath).has_value());

    ASSERT_TRUE (Registry::deleteKey (subKey));
    EXPECT_TRUE (Registry::deleteKey (localDumpsKeyPath));
}

TEST (WindowsRegistry, PathOutsideTheCodePageStaysIntact)
{
    // A user name with letters that the ANSI functions would turn into question marks.
    const auto path = juce::String (juce::CharPointer_UTF8 ("C:\\Users\\Zo\xc3\xab \xce\xa9\xe6\x97\xa5\\AppData\\Local\\CrashDumps"));

    {
        auto key = Registry::Key::createOrOpen (localDumpsKeyPath);
        ASSERT_TRUE (key.has_value());
        ASSERT_TRUE (key->setExpandString ("DumpFolder", path));
        ASSERT_TRUE (key->close());
        EXPECT_FALSE (key->setDword ("DumpCount", 10)) << "a closed key refuses writes";
    }

    const auto values = Registry::readValues (localDumpsKeyPath);
    ASSERT_TRUE (values.has_value());
    const auto* folder = findValue (*values, "DumpFolder");
    ASSERT_NE (folder, nullptr);
    EXPECT_EQ (folder->asString(), std::optional<juce::String> (path));
    EXPECT_EQ (folder->data.getSize(), (size_t) (path.toUTF16().length() + 1) * 2);

    ASSERT_TRUE (Registry::deleteKey (localDumpsKeyPath));
}

TEST (WindowsRegistry, LocalDumpsLeavesWithTheKeyOnlyWhereTheRunMadeIt)
{
    auto note = LocalDumpsNote::notLooked;   // one run's
    const auto localDumpsForReg = keyForReg.upToLastOccurrenceOf ("\\", false, false);
    const auto query = [&] { return sandbox::run ({ "reg", "query", localDumpsForReg, "/reg:64" }, 60000); };

    ASSERT_NE (query().exitCode, 0) << "a fresh prefix has no LocalDumps";

    ASSERT_TRUE (enableCrashDumps (note));
    EXPECT_EQ (query().exitCode, 0);
    ASSERT_TRUE (disableCrashDumps (note));
    EXPECT_NE (query().exitCode, 0) << "made by this run and empty: gone again";

    // Made by someone else, with a setting of its own: it stays as it was.
    const auto added = sandbox::run ({ "reg", "add", localDumpsForReg, "/v", "DumpCount", "/t", "REG_DWORD", "/d", "3", "/f", "/reg:64" }, 60000);
    ASSERT_EQ (added.exitCode, 0) << added.output;

    ASSERT_TRUE (enableCrashDumps (note));
    ASSERT_TRUE (disableCrashDumps (note));

    const auto after = query();
    EXPECT_EQ (after.exitCode, 0) << after.output;
    EXPECT_EQ (regValueLine (after.output, "DumpCount"), juce::StringArray ({ "DumpCount", "REG_DWORD", "0x3" })) << after.output;
    EXPECT_EQ (juce::String (after.output).contains ("ZAVO FX 2_64.exe"), false) << after.output;
}
