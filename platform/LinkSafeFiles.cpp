#include "LinkSafeFiles.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace LinkSafe
{

Kind kindFromAttributes (uint32_t attributes, uint32_t reparseTag) noexcept
{
    if (attributes == win::invalidAttributes)
        return Kind::missing;

    // WIN32_FIND_DATAW: "If the dwFileAttributes member includes the
    // FILE_ATTRIBUTE_REPARSE_POINT attribute, this member [dwReserved0] specifies the
    // reparse point tag." Without that attribute the tag means nothing.
    if ((attributes & win::attributeReparsePoint) != 0
         && (reparseTag == win::tagSymlink || reparseTag == win::tagMountPoint))
        return Kind::link;

    if ((attributes & win::attributeDirectory) != 0)
        return Kind::folder;

    if ((attributes & win::attributeDevice) != 0)
        return Kind::other;

    return Kind::regularFile;
}

bool isPassingRenameError (uint32_t windowsError) noexcept
{
    return windowsError == win::errorSharingViolation || windowsError == win::errorAccessDenied;
}

uint32_t retryPassingErrors (const std::function<uint32_t()>& attempt, int totalMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (int delayMs = 20;; delayMs = std::min (delayMs * 2, 250))
    {
        const auto result = attempt();

        if (result == 0 || ! isPassingRenameError (result))
            return result;

        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

        if (elapsed >= totalMs)
            return result;

        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (delayMs, totalMs - elapsed)));
    }
}

juce::String readableName (const NativeString& name)
{
   #if JUCE_WINDOWS
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name.c_str())));
   #else
    // The length of the valid UTF-8 sequence starting at i, 0 when there is none.
    const auto sequenceLength = [&name] (size_t i) -> size_t
    {
        const auto lead = (uint8_t) name[i];
        size_t length = 0;
        uint32_t minimum = 0, value = 0;

        if (lead < 0x80)                 return 1;
        if ((lead & 0xe0) == 0xc0)       { length = 2; minimum = 0x80;    value = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0)  { length = 3; minimum = 0x800;   value = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0)  { length = 4; minimum = 0x10000; value = lead & 0x07u; }
        else                             return 0;

        if (i + length > name.size())
            return 0;

        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (uint8_t) name[i + k];

            if ((next & 0xc0) != 0x80)
                return 0;

            value = (value << 6) | (next & 0x3fu);
        }

        const auto surrogate = value >= 0xd800 && value <= 0xdfff;
        return (value < minimum || value > 0x10ffff || surrogate) ? 0 : length;
    };

    // Strictly valid (no overlong forms, no surrogates) and without a backslash: kept as it
    // is. JUCE's own check lets some invalid forms through. A backslash is an ordinary byte
    // in a Linux name but a folder separator to Windows and to zip readers, so a name
    // holding one is escaped too.
    const auto valid = [&]
    {
        for (size_t i = 0; i < name.size();)
        {
            const auto length = sequenceLength (i);

            if (length == 0 || name[i] == '\0' || name[i] == '\\')
                return false;

            i += length;
        }

        return true;
    }();

    if (valid)
        return juce::String::fromUTF8 (name.data(), (int) name.size());

    std::string escaped;

    for (size_t i = 0; i < name.size();)
    {
        const auto length = sequenceLength (i);

        if (length == 0 || name[i] == '\\')
        {
            static const char hex[] = "0123456789ABCDEF";
            const auto byte = (uint8_t) name[i++];
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 15];
        }
        else if (name[i] == '%')
        {
            escaped += "%25";
            ++i;
        }
        else
        {
            escaped.append (name, i, length);
            i += length;
        }
    }

    return juce::String::fromUTF8 (escaped.data(), (int) escaped.size());
   #endif
}

juce::String openablePath (const juce::String& fullPath)
{
    const auto isDriveLetterAndColon = fullPath.length() == 2
                                        && juce::CharacterFunctions::isLetter (fullPath[0])
                                        && fullPath[0] < 128
                                        && fullPath[1] == ':';

    return isDriveLetterAndColon ? fullPath + "\\" : fullPath;
}

NativeString relativeNativePath (const juce::File& file, const juce::File& root)
{
    if (! file.isAChildOf (root))
        return {};

    const auto relative = file.getFullPathName().substring (root.getFullPathName().length())
                                                .trimCharactersAtStart (juce::File::getSeparatorString());

   #if JUCE_WINDOWS
    return relative.toWideCharPointer();
   #else
    return relative.toStdString();
   #endif
}

//==============================================================================
namespace
{
    std::mutex testActionLock;
    std::function<void (Moment, const juce::File&)> testAction;
    std::atomic<bool> hasTestAction { false };
}

void setTestAction (std::function<void (Moment, const juce::File&)> action)
{
    const std::scoped_lock guard (testActionLock);
    hasTestAction = action != nullptr;
    testAction = std::move (action);
}

void runTestAction (Moment moment, const juce::File& file)
{
    if (! hasTestAction)
        return;

    std::function<void (Moment, const juce::File&)> action;

    {
        const std::scoped_lock guard (testActionLock);
        action = testAction;
    }

    if (action != nullptr)
        action (moment, file);
}

//==============================================================================
namespace
{
    std::atomic<uint64_t> entriesCameTo { 0 };
}

uint64_t removalProgress() noexcept      { return entriesCameTo.load(); }
void noteRemovalProgress() noexcept      { entriesCameTo.fetch_add (1); }

//==============================================================================
bool removeFile (const juce::File& file)
{
    return removeFile (rootOf (file.getParentDirectory()), file);
}

bool removeFolderWithContent (const juce::File& folder)
{
    return removeFolderWithContent (rootOf (folder.getParentDirectory()), folder);
}

bool removeFolderIfEmpty (const juce::File& folder)
{
    return removeFolderIfEmpty (rootOf (folder.getParentDirectory()), folder);
}

} // namespace LinkSafe
