#include "platform/Registry.h"
#include "platform/LinkSafeFiles.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Registry
{

std::optional<juce::String> Value::asString() const
{
    if (type != (juce::uint32) ValueType::string && type != (juce::uint32) ValueType::expandString)
        return std::nullopt;

    const auto* chars = static_cast<const char*> (data.getData());
    size_t length = 0;

    while (length < data.getSize() && chars[length] != 0)
        ++length;

    return juce::String::fromUTF8 (chars, (int) length);
}


//==============================================================================
// The stand-in: the whole of HKEY_LOCAL_MACHINE that the program touches, in one text
// file in the style of a .reg export. Every change reads the file, changes it in memory
// and writes it back through a temporary file that replaces it, so a reader never sees
// half a file and a failed write leaves the old one.

namespace
{
    const juce::String rootName ("HKEY_LOCAL_MACHINE");
    const juce::String fileHeader ("Windows Registry Editor Version 5.00");

    struct StoredKey
    {
        juce::String path;
        std::vector<Value> values;
    };

    using Hive = std::vector<StoredKey>;

    // One process may reach the file from the message thread and the collector thread.
    std::mutex& hiveLock()
    {
        static std::mutex m;
        return m;
    }

    bool hasControlCharacter (const juce::String& s)
    {
        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return true;

        return false;
    }

    // As the registry wants it: not empty, no leading or trailing backslash, no empty
    // component. Line breaks are refused too, as they would break the file's lines.
    std::optional<juce::String> validKeyPath (const std::string& subKeyPath)
    {
        const auto path = juce::String::fromUTF8 (subKeyPath.data(), (int) subKeyPath.size());

        if (path.isEmpty() || path.startsWithChar ('\\') || path.endsWithChar ('\\')
            || path.contains ("\\\\") || hasControlCharacter (path))
            return std::nullopt;

        return path;
    }

    bool isBelow (const juce::String& path, const juce::String& ancestor)
    {
        return path.length() > ancestor.length()
            && path.startsWithIgnoreCase (ancestor)
            && path[ancestor.length()] == '\\';
    }

    StoredKey* findKey (Hive& hive, const juce::String& path)
    {
        for (auto& k : hive)
            if (k.path.equalsIgnoreCase (path))
                return &k;

        return nullptr;
    }

    //==============================================================================
    juce::String quoted (const juce::String& s)
    {
        return "\"" + s.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }

    bool isPlainText (const juce::MemoryBlock& data)
    {
        const auto size = data.getSize();
        const auto* c = static_cast<const char*> (data.getData());

        if (size == 0 || c[size - 1] != 0)
            return false;

        for (size_t i = 0; i + 1 < size; ++i)
            if (c[i] == 0)
                return false;

        if (! juce::CharPointer_UTF8::isValidString (c, (int) size - 1))
            return false;

        return ! hasControlCharacter (juce::String::fromUTF8 (c, (int) size - 1));
    }

    // Hex data the way a .reg export wraps it: comma-separated bytes, lines of at most
    // 80 characters, each but the last ending in ",\" and the next indented by two spaces.
    void appendHexData (juce::String& out, juce::String line, const juce::MemoryBlock& data)
    {
        const auto* b = static_cast<const juce::uint8*> (data.getData());

        for (size_t i = 0; i < data.getSize(); ++i)
        {
            auto token = juce::String::toHexString ((int) b[i]).paddedLeft ('0', 2);

            if (i + 1 < data.getSize())
                token << ",";

            if (line.length() + token.length() > 78 && line.trim().isNotEmpty())
            {
                out << line << "\\\n";
                line = "  ";
            }

            line << token;
        }

        out << line << "\n";
    }

    juce::String formatValue (const Value& v)
    {
        const auto name = v.name.isEmpty() ? juce::String ("@") : quoted (v.name);
        juce::String out;

        if (v.type == (juce::uint32) ValueType::dword && v.data.getSize() == 4)
        {
            out << name << "=dword:" << juce::String::toHexString ((int) *v.asDword()).paddedLeft ('0', 8) << "\n";
        }
        else if (v.type == (juce::uint32) ValueType::string && isPlainText (v.data))
        {
            out << name << "=" << quoted (*v.asString()) << "\n";
        }
        else
        {
            const auto kind = v.type == (juce::uint32) ValueType::binary
                                ? juce::String ("hex:")
                                : "hex(" + juce::String::toHexString ((int) v.type) + "):";
            appendHexData (out, name + "=" + kind, v.data);
        }

        return out;
    }

    juce::String format (const Hive& hive)
    {
        juce::String out;
        out << fileHeader << "\n";

        for (const auto& k : hive)
        {
            out << "\n[" << rootName << "\\" << k.path << "]\n";

            for (const auto& v : k.values)
                out << formatValue (v);
        }

        return out;
    }

    //==============================================================================
    // Reads a quoted name or string from the start of s; returns it and moves s past it.
    std::optional<juce::String> readQuoted (juce::String& s)
    {
        if (! s.startsWithChar ('"'))
            return std::nullopt;

        juce::String text;

        for (int i = 1; i < s.length(); ++i)
        {
            const auto c = s[i];

            if (c == '"')
            {
                s = s.substring (i + 1);
                return text;
            }

            if (c == '\\')
            {
                if (++i >= s.length())
                    return std::nullopt;

                text << juce::String::charToString (s[i]);
            }
            else
            {
                text << juce::String::charToString (c);
            }
        }

        return std::nullopt;
    }

    std::optional<juce::MemoryBlock> readHexBytes (const juce::String& list)
    {
        juce::MemoryBlock data;

        if (list.trim().isEmpty())
            return data;

        for (auto token : juce::StringArray::fromTokens (list, ",", {}))
        {
            token = token.trim();

            if (token.length() != 2 || ! token.containsOnly ("0123456789abcdefABCDEF"))
                return std::nullopt;

            const auto byte = (juce::uint8) token.getHexValue32();
            data.append (&byte, 1);
        }

        return data;
    }

    std::optional<Value> parseValue (juce::String line)
    {
        Value v;

        if (line.startsWithChar ('@'))
        {
            line = line.substring (1);
        }
        else
        {
            const auto name = readQuoted (line);

            if (! name)
                return std::nullopt;

            v.name = *name;
        }

        line = line.trimStart();

        if (! line.startsWithChar ('='))
            return std::nullopt;

        line = line.substring (1).trimStart();

        if (line.startsWithChar ('"'))
        {
            const auto text = readQuoted (line);

            if (! text || line.trim().isNotEmpty())
                return std::nullopt;

            v.type = (juce::uint32) ValueType::string;
            v.data.append (text->toRawUTF8(), text->getNumBytesAsUTF8() + 1);
            return v;
        }

        if (line.startsWithIgnoreCase ("dword:"))
        {
            const auto digits = line.substring (6).trim();

            if (digits.length() != 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
                return std::nullopt;

            v.type = (juce::uint32) ValueType::dword;
            v.data = dwordData ((juce::uint32) digits.getHexValue32());
            return v;
        }

        juce::String list;

        if (line.startsWithIgnoreCase ("hex:"))
        {
            v.type = (juce::uint32) ValueType::binary;
            list = line.substring (4);
        }
        else if (line.startsWithIgnoreCase ("hex("))
        {
            const auto close = line.indexOf ("):");
            const auto digits = line.substring (4, close);

            if (close < 0 || digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
                return std::nullopt;

            v.type = (juce::uint32) digits.getHexValue32();
            list = line.substring (close + 2);
        }
        else
        {
            return std::nullopt;
        }

        auto bytes = readHexBytes (list);

        if (! bytes)
            return std::nullopt;

        v.data = std::move (*bytes);
        return v;
    }

    // Empty when the text is not a file this layer wrote (or one in the same form): a
    // file it cannot understand is left as it is rather than overwritten.
    std::optional<Hive> parse (const juce::String& text)
    {
        Hive hive;
        bool seenHeader = false;
        juce::StringArray lines;
        lines.addLines (text);

        for (int i = 0; i < lines.size(); ++i)
        {
            auto line = lines[i].trim();

            // Long hex data continues on the next line after a trailing backslash.
            while (line.endsWithChar ('\\') && ! line.startsWithChar ('[') && i + 1 < lines.size())
                line = line.dropLastCharacters (1) + lines[++i].trim();

            if (line.isEmpty() || line.startsWithChar (';'))
                continue;

            if (! seenHeader)
            {
                if (line != fileHeader)
                    return std::nullopt;

                seenHeader = true;
                continue;
            }

            if (line.startsWithChar ('[') && line.endsWithChar (']'))
            {
                const auto full = line.substring (1, line.length() - 1);
                const auto prefix = rootName + "\\";

                if (! full.startsWithIgnoreCase (prefix))
                    return std::nullopt;

                const auto path = full.substring (prefix.length());

                if (! validKeyPath (path.toStdString()) || findKey (hive, path) != nullptr)
                    return std::nullopt;

                hive.push_back ({ path, {} });
                continue;
            }

            auto value = parseValue (line);

            if (hive.empty() || ! value)
                return std::nullopt;

            hive.back().values.push_back (std::move (*value));
        }

        return hive;
    }

    //==============================================================================
    /** The stand-in's folder and file go through the link-safe layer, as every file the
        program writes does: no link below the data folder is followed, and the file is
        written as a new one renamed over the old.
    */
    std::optional<Hive> load()
    {
        const auto file = storageFile();
        const auto folder = LinkSafe::rootOf (file.getParentDirectory());

        if (! folder.known)
        {
            // Never written yet; behind a link, or with a file in the folder's place, it
            // cannot be read.
            if (folder.linkOnTheWay == juce::File() && ! file.getParentDirectory().exists())
                return Hive {};

            return std::nullopt;
        }

        const auto name = LinkSafe::relativeNativePath (file, file.getParentDirectory());

        if (LinkSafe::inspect (folder, name).kind == LinkSafe::Kind::missing)
            return Hive {};

        juce::String why;
        const auto reader = LinkSafe::openRegularFile (folder, name, why);

        if (reader == nullptr)
            return std::nullopt;

        juce::MemoryBlock bytes;
        char buffer[65536];

        for (int n; (n = reader->read (buffer, (int) sizeof (buffer))) > 0;)
            bytes.append (buffer, (size_t) n);

        if (reader->failed())
            return std::nullopt;

        return parse (bytes.toString());
    }

    bool save (const Hive& hive)
    {
        const auto file = storageFile();

        // Made where it is missing, as this process's own (the registry is not the user's
        // to write); a file or a link in the folder's place fails.
        const auto folder = LinkSafe::makeFolder (file.getParentDirectory(), nullptr, LinkSafe::Owner::thisProcess);

        if (! folder.known)
            return false;

        // A new file renamed over the old once it is whole and on disk: a short write (a
        // full disk) fails and leaves the former file.
        juce::MemoryOutputStream text;
        text.writeText (format (hive), false, false, "\r\n");
        return LinkSafe::writeFile (folder, file.getFileName(), text.getData(), text.getDataSize());
    }
}

namespace
{
    /** Checks the key path, then gives the hive and the path to use, under the lock;
        failed where the path is not a key path or the file cannot be read. */
    template <typename Result, typename Use>
    Result withHive (const std::string& subKeyPath, Result failed, Use&& use)
    {
        const auto path = validKeyPath (subKeyPath);

        if (! path)
            return failed;

        const std::lock_guard<std::mutex> lock (hiveLock());
        auto hive = load();

        if (! hive)
            return failed;

        return use (*hive, *path);
    }

    /** Deletes a key without sub-keys, as RegDeleteKeyExA does; with onlyWhenEmpty, only
        one that holds no values either. */
    bool removeKey (const std::string& subKeyPath, bool onlyWhenEmpty)
    {
        return withHive (subKeyPath, false, [onlyWhenEmpty] (Hive& hive, const juce::String& path)
        {
            const auto target = std::find_if (hive.begin(), hive.end(),
                                              [&] (const StoredKey& k) { return k.path.equalsIgnoreCase (path); });

            if (target == hive.end() || (onlyWhenEmpty && ! target->values.empty()))
                return false;

            for (const auto& k : hive)
                if (isBelow (k.path, path))
                    return false;

            hive.erase (target);
            return save (hive);
        });
    }
}

juce::File storageFile()
{
    return UserFolders::localAppData().getChildFile ("kelvane-registry").getChildFile (rootName + ".reg");
}

Key::Key (std::string p) : path (std::move (p)), open (true) {}

Key::Key (Key&& other) noexcept
    : path (std::move (other.path)), open (std::exchange (other.open, false)) {}

Key& Key::operator= (Key&& other) noexcept
{
    if (this != &other)
    {
        close();
        path = std::move (other.path);
        open = std::exchange (other.open, false);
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

    return withHive (subKeyPath, std::optional<Key>(), [&] (Hive& hive, const juce::String& path) -> std::optional<Key>
    {
        // The registry creates missing parent keys too, and keeps them after the key is deleted.
        const auto components = juce::StringArray::fromTokens (path, "\\", {});
        juce::String current;

        const auto isNew = findKey (hive, path) == nullptr;

        for (const auto& c : components)
        {
            current = current.isEmpty() ? c : current + "\\" + c;

            if (findKey (hive, current) == nullptr)
                hive.push_back ({ current, {} });
        }

        // Written even when nothing changed: that is where the rights are tested, as opening
        // a key for writing is refused to a user who may not write it.
        if (! save (hive))
            return std::nullopt;

        if (created != nullptr)
            *created = isNew;

        return Key (subKeyPath);
    });
}

bool Key::setValue (const char* name, ValueType type, const juce::MemoryBlock& data)
{
    const auto valueName = juce::String::fromUTF8 (name);

    if (! open || hasControlCharacter (valueName))
        return false;

    return withHive (path, false, [&] (Hive& hive, const juce::String& keyPath)
    {
        // A key deleted while open takes no more values, as the registry answers
        // ERROR_KEY_DELETED.
        auto* key = findKey (hive, keyPath);

        if (key == nullptr)
            return false;

        Value v { valueName, (juce::uint32) type, data };
        auto same = std::find_if (key->values.begin(), key->values.end(),
                                  [&] (const Value& existing) { return existing.name.equalsIgnoreCase (valueName); });

        if (same != key->values.end())
            *same = std::move (v);
        else
            key->values.push_back (std::move (v));

        return save (hive);
    });
}

bool Key::setDword (const char* name, juce::uint32 value)
{
    return setValue (name, ValueType::dword, dwordData (value));
}

bool Key::setExpandString (const char* name, const juce::String& text)
{
    // What RegSetValueExA is given: the 8-bit text and its terminating zero.
    return setValue (name, ValueType::expandString, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1));
}

bool Key::close()
{
    return std::exchange (open, false);
}

bool deleteKey (const std::string& subKeyPath)
{
    return removeKey (subKeyPath, false);
}

bool deleteKeyIfEmpty (const std::string& subKeyPath)
{
    return removeKey (subKeyPath, true);
}

std::optional<std::vector<Value>> readValues (const std::string& subKeyPath)
{
    return withHive (subKeyPath, std::optional<std::vector<Value>>(),
                     [] (Hive& hive, const juce::String& path) -> std::optional<std::vector<Value>>
                     {
                         if (auto* key = findKey (hive, path))
                             return key->values;

                         return std::nullopt;
                     });
}

std::optional<std::vector<juce::String>> readSubKeyNames (const std::string& subKeyPath)
{
    return withHive (subKeyPath, std::optional<std::vector<juce::String>>(),
                     [] (Hive& hive, const juce::String& path) -> std::optional<std::vector<juce::String>>
                     {
                         if (findKey (hive, path) == nullptr)
                             return std::nullopt;

                         std::vector<juce::String> names;

                         for (const auto& k : hive)
                             if (isBelow (k.path, path) && ! k.path.substring (path.length() + 1).containsChar ('\\'))
                                 names.push_back (k.path.substring (path.length() + 1));

                         return names;
                     });
}

} // namespace Registry
