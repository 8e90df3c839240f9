#include "StagedFile.h"

#include "platform/LinkSafeFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>


namespace zipengine
{

namespace
{
    constexpr size_t bufferSize = 1u << 20;

    /** The temporary name's start: a dot in front keeps the unfinished file out of
        ordinary folder listings; the random part follows. */
    juce::String temporaryNameStem (const juce::String& finalName)
    {
        return "." + finalName + ".part-";
    }

}

StagedFile::StagedFile (const juce::File& f)
    : finalFile (f)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::failWith (int error)
{
    errorNumber = error;
    return false;
}

bool StagedFile::holdFolder()
{
    // The folder must be reached with no link on the way; from
    // then on everything happens relative to the handle held on it.
    if (! folder.known)
        folder = LinkSafe::hold (LinkSafe::rootOf (finalFile.getParentDirectory()));

    return folder.known;
}

void StagedFile::letGo()
{
    folder = {};
}

bool StagedFile::finalNameTaken()
{
    // The first look holds the folder, so that the name is looked at where it is written.
    return holdFolder() && LinkSafe::nameTaken (folder, finalFile.getFileName());
}

bool StagedFile::begin()
{
    if (file != nullptr)
        return true;

    if (! holdFolder())
        return failWith (EACCES);

    const auto stem = temporaryNameStem (finalFile.getFileName());

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = stem + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
        bool taken = false;
        file = LinkSafe::createNewFile (folder, name, &taken);

        if (file == nullptr)
        {
            if (taken)
                continue;

            return failWith (EIO);
        }

        temporaryFile = finalFile.getSiblingFile (name);
        buffer.resize (bufferSize);
        bufferStart = position = end = 0;
        bufferUsed = 0;
        return true;
    }

    return failWith (EEXIST);
}

bool StagedFile::writeAt (int64_t offset, const uint8_t* data, size_t size)
{
    if (! file->writeAt (offset, data, size))
        return failWith (EIO);

    return true;
}

bool StagedFile::flushBuffer()
{
    if (bufferUsed == 0)
        return true;

    if (! writeAt (bufferStart, buffer.data(), bufferUsed))
        return false;

    bufferStart += (int64_t) bufferUsed;
    bufferUsed = 0;
    return true;
}

bool StagedFile::write (const void* data, size_t size)
{
    if (file == nullptr)
        return failWith (EBADF);

    auto* bytes = static_cast<const uint8_t*> (data);

    while (size > 0)
    {
        // The buffer holds one contiguous range; a write outside it starts a new one.
        const auto inRange = position >= bufferStart && position <= bufferStart + (int64_t) bufferUsed;

        if (! inRange || position - bufferStart == (int64_t) buffer.size())
        {
            if (! flushBuffer())
                return false;

            bufferStart = position;
        }

        const auto offset = (size_t) (position - bufferStart);
        const auto n = std::min (size, buffer.size() - offset);
        std::memcpy (buffer.data() + offset, bytes, n);
        bufferUsed = std::max (bufferUsed, offset + n);
        bytes += n;
        size -= n;
        position += (int64_t) n;
        end = std::max (end, position);
    }

    return true;
}

bool StagedFile::seek (int64_t offset, int whence)
{
    int64_t target = 0;

    switch (whence)
    {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = position + offset; break;
        case SEEK_END: target = end + offset; break;
        default:       return failWith (EINVAL);
    }

    if (target < 0)
        return failWith (EINVAL);

    position = target;
    return true;
}

bool StagedFile::commit()
{
    if (file == nullptr || ! flushBuffer())
        return false;

    // The archive is put in place in the held folder, and only while the final path still
    // leads there: the path is what the user is told.
    if (! LinkSafe::isSameFolder (folder, finalFile.getParentDirectory()))
        return failWith (EACCES);

    if (bool taken = false; ! file->commit (finalFile.getFileName(), LinkSafe::NewFile::Replace::nothing, &taken))
        return failWith (taken ? EEXIST : EIO);

    file.reset();
    temporaryFile = juce::File();
    buffer = {};
    letGo();
    return true;
}

bool StagedFile::isLeftoverName (const juce::String& name, const juce::String& finalNameWildcard)
{
    // "." + final name + ".part-" + random part, as temporaryNameStem makes it.
    const auto at = name.lastIndexOf (".part-");

    if (! name.startsWithChar ('.') || at <= 1)
        return false;

    // The random part is what begin() makes: one to eight hex digits.
    const auto random = name.substring (at + 6);

    if (random.isEmpty() || random.length() > 8 || ! random.containsOnly ("0123456789abcdef"))
        return false;

    return name.substring (1, at).matchesWildcard (finalNameWildcard, true);
}

int StagedFile::removeLeftovers (const juce::File& folder, const juce::String& finalNameWildcard)
{
    // Only regular files of our own name pattern, each removed as itself: a link of that
    // name is not ours, and what it points to is never touched.
    juce::StringArray names;

    LinkSafe::listFolder (folder, [&] (const LinkSafe::NativeString& name, const LinkSafe::Status& status)
    {
        const auto readable = LinkSafe::readableName (name);

        if (status.kind == LinkSafe::Kind::regularFile && isLeftoverName (readable, finalNameWildcard))
            names.add (readable);
    });

    int removed = 0;

    for (const auto& name : names)
    {
        // Whatever has been put at the name since, a link included, goes as itself.
        if (LinkSafe::removeFile (folder.getChildFile (name)))
            ++removed;
    }

    return removed;
}

void StagedFile::discard()
{
    if (file != nullptr)
        file->discard();

    file.reset();
    temporaryFile = juce::File();
    buffer = {};
    bufferUsed = 0;
    letGo();
}

} // namespace zipengine
