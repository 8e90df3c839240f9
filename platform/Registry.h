#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <string>
#include <vector>

/** The few registry operations the program needs, all under HKEY_LOCAL_MACHINE in the
    64-bit view of the registry.

    On Windows they are the registry API itself. Elsewhere a stand-in keeps the same key
    paths, value names, types and data bytes in a .reg-style text file under the user's
    data folder (see storageFile()), so that a sandboxed home redirects it and a person
    or a test can read it. The stand-in fails where it cannot write its file, as the
    real registry fails without the rights to write the key.

    Key paths are relative to HKEY_LOCAL_MACHINE, with single backslashes and no leading
    backslash, e.g. "SOFTWARE\\Corvantis\\Example". Like the registry, key and value
    names compare without regard to case.
*/
namespace Registry
{
    /** The value types the program writes, with the registry's numbers. */
    enum class ValueType : juce::uint32
    {
        string       = 1,   // REG_SZ
        expandString = 2,   // REG_EXPAND_SZ
        binary       = 3,   // REG_BINARY
        dword        = 4    // REG_DWORD, little-endian
    };

    /** The 4 data bytes of a REG_DWORD: the value, little-endian. */
    juce::MemoryBlock dwordData (juce::uint32 value);

    //==============================================================================
    /** An open key with set-value access; closed by close() or at the latest by the destructor. */
    class Key final
    {
    public:
        /** Creates the key (and any missing parent keys), or opens it if it exists. Empty on failure.

            Where created is given, it is set to whether the key itself did not exist
            before and was made by this call (what the registry reports as
            REG_CREATED_NEW_KEY), and to false on failure.
        */
        static std::optional<Key> createOrOpen (const std::string& subKeyPath, bool* created = nullptr);

        Key (Key&&) noexcept;
        Key& operator= (Key&&) noexcept;
        ~Key();

        /** Stores a REG_DWORD: the 4 bytes of the value, little-endian. */
        bool setDword (const char* name, juce::uint32 value);

        /** Stores a REG_EXPAND_SZ.

            On Windows the text goes through the wide function, so that a path with letters
            outside the system's code page stays intact: the data is UTF-16LE with its
            terminating zero, (length + 1) * 2 bytes. The stand-in stores what the ANSI
            function would be given: the UTF-8 bytes of the text and one zero byte.
        */
        bool setExpandString (const char* name, const juce::String& text);

        /** Closes the key; true when the close succeeded. A closed key refuses further writes. */
        bool close();

    private:
       #if JUCE_WINDOWS
        explicit Key (void* handle) noexcept;
        void* handle = nullptr;
       #else
        explicit Key (std::string path);
        bool setValue (const char* name, ValueType type, const juce::MemoryBlock& data);
        std::string path;
        bool open = false;
       #endif

        JUCE_DECLARE_NON_COPYABLE (Key)
    };

    /** Deletes the key with all its values in the 64-bit view. Fails when the key does
        not exist or still has sub-keys, as RegDeleteKeyExA does.
    */
    bool deleteKey (const std::string& subKeyPath);

    /** Deletes the key only when it holds no values and no sub-keys; true when it was
        deleted. A missing key, one with content, or one that cannot be read is left alone.
    */
    bool deleteKeyIfEmpty (const std::string& subKeyPath);

    //==============================================================================
    /** One stored value as the registry holds it. */
    struct Value
    {
        juce::String name;
        juce::uint32 type = 0;
        juce::MemoryBlock data;

        /** The number of a REG_DWORD of 4 bytes; empty for anything else. */
        std::optional<juce::uint32> asDword() const;

        /** The text of a string value up to its terminating zero, decoded as this platform
            stores it (UTF-16LE on Windows, UTF-8 on the stand-in); empty for other types.
        */
        std::optional<juce::String> asString() const;
    };

    /** The values of a key in stored order, for tests and diagnostics; empty when the key
        does not exist or cannot be read.
    */
    std::optional<std::vector<Value>> readValues (const std::string& subKeyPath);

    /** The names of a key's direct sub-keys; empty when the key does not exist or cannot be read. */
    std::optional<std::vector<juce::String>> readSubKeyNames (const std::string& subKeyPath);

   #if ! JUCE_WINDOWS
    /** The stand-in's file: <data>/kelvane-registry/HKEY_LOCAL_MACHINE.reg, where <data>
        is $XDG_DATA_HOME, else ~/.local/share.
    */
    juce::File storageFile();
   #endif
}
