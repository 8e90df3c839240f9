#include "platform/Registry.h"

#ifndef _WIN32_WINNT
 #define _WIN32_WINNT 0x0601   // RegDeleteKeyExA needs Vista or later
#endif
#include "platform/native/WindowsHeaders.h"

#include <utility>

namespace Registry
{

std::optional<juce::String> Value::asString() const
{
    if (type != (juce::uint32) ValueType::string && type != (juce::uint32) ValueType::expandString)
        return std::nullopt;

    // UTF-16LE code units up to the first zero unit (or the end of the data).
    const auto* b = static_cast<const juce::uint8*> (data.getData());
    std::u16string text;

    for (size_t i = 0; i + 1 < data.getSize(); i += 2)
    {
        const auto unit = (char16_t) (b[i] | (b[i + 1] << 8));

        if (unit == 0)
            break;

        text.push_back (unit);
    }

    text.push_back (0);
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text.data())));
}

//==============================================================================
// The real registry. HKEY is a pointer type, kept as void* so that the header needs no
// windows.h.

Key::Key (void* h) noexcept : handle (h) {}

Key::Key (Key&& other) noexcept : handle (std::exchange (other.handle, nullptr)) {}

Key& Key::operator= (Key&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = std::exchange (other.handle, nullptr);
    }

    return *this;
}

Key::~Key()
{
    close();
}

std::optional<Key> Key::createOrOpen (const std::string& subKeyPath, bool* created)
{
    if (created != nullptr)
        *created = false;

    // "RegCreateKeyExA function": creates every missing key on the path and reports in
    // lpdwDisposition whether the key itself was created (REG_CREATED_NEW_KEY) or already
    // existed (REG_OPENED_EXISTING_KEY).
    HKEY key = nullptr;
    DWORD disposition = 0;
    const auto result = RegCreateKeyExA (HKEY_LOCAL_MACHINE, subKeyPath.c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                         nullptr, &key, &disposition);

    if (result != ERROR_SUCCESS || key == nullptr)
        return std::nullopt;

    if (created != nullptr)
        *created = disposition == REG_CREATED_NEW_KEY;

    return Key (static_cast<void*> (key));
}

bool Key::setDword (const char* name, juce::uint32 value)
{
    if (handle == nullptr)
        return false;

    const auto bytes = dwordData (value);
    return RegSetValueExA (static_cast<HKEY> (handle), name, 0, REG_DWORD,
                           static_cast<const BYTE*> (bytes.getData()), (DWORD) bytes.getSize()) == ERROR_SUCCESS;
}

bool Key::setExpandString (const char* name, const juce::String& text)
{
    if (handle == nullptr)
        return false;

    // The ANSI function would read UTF-8 bytes in the system's code page and store a
    // different path for any letter outside ASCII, so both name and data go wide.
    const auto wideName = juce::String::fromUTF8 (name);
    const auto wideText = text.toUTF16();
    const auto bytes = (DWORD) wideText.sizeInBytes();   // counts the terminating zero

    return RegSetValueExW (static_cast<HKEY> (handle),
                           reinterpret_cast<LPCWSTR> (wideName.toUTF16().getAddress()), 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*> (wideText.getAddress()), bytes) == ERROR_SUCCESS;
}

bool Key::close()
{
    if (handle == nullptr)
        return false;

    const auto result = RegCloseKey (static_cast<HKEY> (std::exchange (handle, nullptr)));
    return result == ERROR_SUCCESS;
}

bool deleteKey (const std::string& subKeyPath)
{
    return RegDeleteKeyExA (HKEY_LOCAL_MACHINE, subKeyPath.c_str(), KEY_WOW64_64KEY, 0) == ERROR_SUCCESS;
}

bool deleteKeyIfEmpty (const std::string& subKeyPath)
{
    HKEY key = nullptr;

    if (RegOpenKeyExA (HKEY_LOCAL_MACHINE, subKeyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;

    // "RegQueryInfoKeyW function": the numbers of sub-keys and of values. RegDeleteKeyExA
    // refuses a key with sub-keys but would take its values with it, so they are counted
    // here; something that adds one between the count and the deletion is not seen.
    DWORD subKeys = 0, values = 0;
    const auto counted = RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                           &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey (key);

    return counted && subKeys == 0 && values == 0 && deleteKey (subKeyPath);
}

std::optional<std::vector<Value>> readValues (const std::string& subKeyPath)
{
    HKEY key = nullptr;

    if (RegOpenKeyExA (HKEY_LOCAL_MACHINE, subKeyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;

    DWORD maxNameChars = 0, maxDataBytes = 0;

    if (RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, &maxNameChars, &maxDataBytes, nullptr, nullptr) != ERROR_SUCCESS)
    {
        RegCloseKey (key);
        return std::nullopt;
    }

    // The wide function hands back what setExpandString stored, byte for byte.
    std::vector<wchar_t> nameBuffer (maxNameChars + 1);
    std::vector<BYTE> dataBuffer (maxDataBytes + 1);
    std::vector<Value> values;
    bool ok = true;

    for (DWORD i = 0;; ++i)
    {
        auto nameChars = (DWORD) nameBuffer.size();
        auto dataBytes = (DWORD) dataBuffer.size();
        DWORD type = 0;

        const auto result = RegEnumValueW (key, i, nameBuffer.data(), &nameChars, nullptr,
                                           &type, dataBuffer.data(), &dataBytes);

        if (result == ERROR_NO_MORE_ITEMS)
            break;

        if (result != ERROR_SUCCESS)
        {
            ok = false;
            break;
        }

        Value v;
        v.name = juce::String (nameBuffer.data(), (size_t) nameChars);
        v.type = (juce::uint32) type;
        v.data = juce::MemoryBlock (dataBuffer.data(), (size_t) dataBytes);
        values.push_back (std::move (v));
    }

    RegCloseKey (key);

    if (! ok)
        return std::nullopt;

    return values;
}

std::optional<std::vector<juce::String>> readSubKeyNames (const std::string& subKeyPath)
{
    HKEY key = nullptr;

    if (RegOpenKeyExA (HKEY_LOCAL_MACHINE, subKeyPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;

    // "RegQueryInfoKeyW function": lpcbMaxSubKeyLen is the longest sub-key name in
    // characters, without the terminating null. "RegEnumKeyExW function": lpcchName is the
    // buffer's size in characters including the null on entry, the name's length without
    // it on return; ERROR_NO_MORE_ITEMS after the last one.
    DWORD maxNameChars = 0;

    if (RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, &maxNameChars, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    {
        RegCloseKey (key);
        return std::nullopt;
    }

    std::vector<wchar_t> nameBuffer (maxNameChars + 1);
    std::vector<juce::String> names;
    bool ok = true;

    for (DWORD i = 0;; ++i)
    {
        auto nameChars = (DWORD) nameBuffer.size();
        const auto result = RegEnumKeyExW (key, i, nameBuffer.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);

        if (result == ERROR_NO_MORE_ITEMS)
            break;

        if (result != ERROR_SUCCESS)
        {
            ok = false;
            break;
        }

        names.push_back (juce::String (nameBuffer.data(), (size_t) nameChars));
    }

    RegCloseKey (key);

    if (! ok)
        return std::nullopt;

    return names;
}

} // namespace Registry
