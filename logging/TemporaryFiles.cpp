#include "TemporaryFiles.h"

namespace
{
    bool removeItem (const TemporaryFiles::Item& item)
    {
        const auto& f = item.file;

        switch (item.kind)
        {
            case TemporaryFiles::Kind::file:
                return f.deleteFile();

            case TemporaryFiles::Kind::folderWithContent:
                return f.isDirectory() ? f.deleteRecursively() : f.deleteFile();

            case TemporaryFiles::Kind::folderIfEmpty:
                if (! f.isDirectory())
                    return true;

                // Anything in it, hidden or not, belongs to someone else now: the folder stays.
                if (juce::RangedDirectoryIterator (f, false, "*", juce::File::findFilesAndDirectories) != juce::RangedDirectoryIterator())
                    return true;

                return f.deleteFile();
        }

        return false;
    }
}

void TemporaryFiles::add (const juce::File& file, Kind kind)
{
    const std::scoped_lock guard (lock);
    items.push_back ({ file, kind });
}

std::vector<TemporaryFiles::Item> TemporaryFiles::getItems() const
{
    const std::scoped_lock guard (lock);
    return items;
}

bool TemporaryFiles::isEmpty() const
{
    const std::scoped_lock guard (lock);
    return items.empty();
}

void TemporaryFiles::clear()
{
    const std::scoped_lock guard (lock);
    items.clear();
}

std::vector<TemporaryFiles::Item> TemporaryFiles::removeAll()
{
    // Held throughout, so that two clean-ups never work on the same items at once.
    const std::scoped_lock guard (lock);
    std::vector<Item> failed;

    for (const auto& item : items)
        if (! removeItem (item))
            failed.push_back (item);

    items = failed;
    return failed;
}
