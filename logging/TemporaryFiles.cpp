#include "TemporaryFiles.h"

#include "platform/LinkSafeFiles.h"

namespace
{
    /*  The items lie in folders that the user can change while this program runs with
        administrator rights. Nothing is deleted through a path that may pass a link: a
        link found anywhere is removed as a link, and what it points to is never touched
        (see LinkSafe).
    */
    bool removeItem (const TemporaryFiles::Item& item)
    {
        const auto& f = item.file;

        switch (item.kind)
        {
            case TemporaryFiles::Kind::file:               return LinkSafe::removeFile (f);
            case TemporaryFiles::Kind::folderWithContent:  return LinkSafe::removeFolderWithContent (f);

            // Anything in it, hidden or not, belongs to someone else now: the folder stays.
            case TemporaryFiles::Kind::folderIfEmpty:      return LinkSafe::removeFolderIfEmpty (f);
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
