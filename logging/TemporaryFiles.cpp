#include "TemporaryFiles.h"

#include "platform/LinkSafeFiles.h"

namespace
{
    /*  The items lie in folders that the user can change while this program runs with
        administrator rights. Nothing is deleted through a path that may pass a link: a
        link found anywhere is removed as a link, and what it points to is never touched
        (see LinkSafe).
    */
    bool removeItem (const TemporaryFiles::Item& item, const LinkSafe::Root& holder)
    {
        const auto& f = item.file;

        switch (item.kind)
        {
            case TemporaryFiles::Kind::file:               return LinkSafe::removeFile (holder, f);
            case TemporaryFiles::Kind::folderWithContent:  return LinkSafe::removeFolderWithContent (holder, f);

            // Anything in it, hidden or not, belongs to someone else now: the folder stays.
            case TemporaryFiles::Kind::folderIfEmpty:      return LinkSafe::removeFolderIfEmpty (holder, f);
        }

        return false;
    }
}

void TemporaryFiles::add (const juce::File& file, Kind kind)
{
    // The holding folder as it is now: if the user later puts a link or another folder in
    // its place, the item is not looked for there.
    auto holder = LinkSafe::rootOf (file.getParentDirectory());

    const std::scoped_lock guard (lock);
    items.push_back ({ file, kind });
    holders.push_back (std::move (holder));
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
    holders.clear();
}

std::vector<TemporaryFiles::Item> TemporaryFiles::removeAll()
{
    // Held throughout, so that two clean-ups never work on the same items at once.
    const std::scoped_lock guard (lock);
    std::vector<Item> failed;
    std::vector<LinkSafe::Root> failedHolders;

    for (size_t i = 0; i < items.size(); ++i)
    {
        if (! removeItem (items[i], holders[i]))
        {
            failed.push_back (items[i]);
            failedHolders.push_back (holders[i]);
        }
    }

    items = failed;
    holders = std::move (failedHolders);
    return failed;
}
