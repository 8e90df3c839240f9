#include "TemporaryFiles.h"

#include <algorithm>

namespace
{
    /** Folders made to hold other items go after everything else. */
    int phaseOf (TemporaryFiles::Removal removal)
    {
        return removal == TemporaryFiles::Removal::folderIfEmpty ? 1 : 0;
    }
}

//==============================================================================
TemporaryFiles::Listing::Listing (Listing&& other) noexcept
    : list (std::exchange (other.list, nullptr)), id (other.id)
{
}

TemporaryFiles::Listing::~Listing()
{
    if (list != nullptr)
        list->drop (id);
}

void TemporaryFiles::Listing::made()
{
    if (auto* l = std::exchange (list, nullptr))
        l->confirm (id, nullptr);
}

void TemporaryFiles::Listing::made (const LinkSafe::Made& what)
{
    if (auto* l = std::exchange (list, nullptr))
        l->confirm (id, &what);
}

//==============================================================================
TemporaryFiles::Listing TemporaryFiles::list (const juce::File& file, Removal removal)
{
    const std::scoped_lock guard (lock);
    const auto id = nextId++;
    entries.push_back ({ id, { file, removal }, {}, {}, false, false });
    return { *this, id };
}

void TemporaryFiles::add (const juce::File& file, Removal removal)
{
    list (file, removal).made();
}

void TemporaryFiles::setActionBeforeConfirming (std::function<void (const Item&)> action)
{
    const std::scoped_lock guard (lock);
    beforeConfirming = std::move (action);
}

void TemporaryFiles::setRemovalTestAction (LinkSafe::TestAction action)
{
    const std::scoped_lock guard (lock);
    removalTestAction = std::move (action);
}

void TemporaryFiles::confirm (uint64_t id, const LinkSafe::Made* what)
{
    Item item;
    std::function<void (const Item&)> action;

    {
        const std::scoped_lock guard (lock);
        action = beforeConfirming;

        for (const auto& e : entries)
            if (e.id == id)
                item = e.item;
    }

    if (action != nullptr)
        action (item);

    // What making it gave, or else the holding folder and the item as they are now that
    // the item is there: if the user later puts a link or another folder in the place of
    // either, the item is not looked for there.
    const auto made = what != nullptr ? *what : LinkSafe::madeAt (item.file);

    const std::scoped_lock guard (lock);

    for (auto& e : entries)
    {
        if (e.id == id)
        {
            e.holder = made.holder;
            e.identity = made.identity;
            e.made = true;
        }
    }
}

void TemporaryFiles::drop (uint64_t id)
{
    const std::scoped_lock guard (lock);
    entries.erase (std::remove_if (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id && ! e.removing; }),
                   entries.end());
}

std::vector<TemporaryFiles::Item> TemporaryFiles::getItems() const
{
    const std::scoped_lock guard (lock);
    std::vector<Item> items;

    for (int phase = 0; phase < 2; ++phase)
        for (const auto& e : entries)
            if (phaseOf (e.item.removal) == phase)
                items.push_back (e.item);

    return items;
}

bool TemporaryFiles::isEmpty() const
{
    const std::scoped_lock guard (lock);
    return entries.empty();
}

void TemporaryFiles::clear()
{
    const std::scoped_lock guard (lock);
    entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const Entry& e) { return ! e.removing; }),
                   entries.end());
}

bool TemporaryFiles::remove (const Entry& e, const LinkSafe::TestAction& testAction, const std::function<void()>& progress)
{
    const auto& f = e.item.file;
    auto holder = e.holder;

    if (! e.made)
    {
        // Listed, and perhaps made, but the exit came before it was confirmed: its folder
        // is taken as it is now, and passed over when a link stands at that path or on the
        // way to it, which the run never makes. Where there is no folder, the item was
        // never made.
        holder = LinkSafe::rootOf (f.getParentDirectory());

        if (! holder.known)
            return holder.linkOnTheWay == juce::File() && ! f.getParentDirectory().exists();
    }

    switch (e.item.removal)
    {
        case Removal::file:               return LinkSafe::removeFile (holder, f, e.identity);
        case Removal::folderWithContent:  return LinkSafe::removeFolderWithContent (holder, f, testAction, e.identity, progress);

        // Anything in it, hidden or not, belongs to someone else now: the folder stays.
        case Removal::folderIfEmpty:      return LinkSafe::removeFolderIfEmpty (holder, f, e.identity);
    }

    return false;
}

std::vector<TemporaryFiles::Item> TemporaryFiles::removeAll (const std::function<void()>& onEachItem)
{
    /*  The items lie in folders that the user can change while this program runs with
        administrator rights, and on disks that may stall: the lock is taken only to pick
        the next item and to strike it off, never while a file is touched, so that the
        exit's own clean-up can go on beside a collector thread stuck in one of them.
    */
    std::vector<Item> failed;
    std::vector<uint64_t> tried;

    for (;;)
    {
        Entry next;
        LinkSafe::TestAction testAction;

        {
            const std::scoped_lock guard (lock);
            testAction = removalTestAction;
            Entry* found = nullptr;

            for (auto& e : entries)
            {
                if (e.removing || std::find (tried.begin(), tried.end(), e.id) != tried.end())
                    continue;

                if (found == nullptr || phaseOf (e.item.removal) < phaseOf (found->item.removal))
                    found = &e;
            }

            if (found == nullptr)
                break;

            next = *found;
            found->removing = true;
        }

        tried.push_back (next.id);
        const auto removed = remove (next, testAction, onEachItem);

        {
            const std::scoped_lock guard (lock);
            const auto at = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.id == next.id; });

            if (at != entries.end())
            {
                if (removed)
                    entries.erase (at);
                else
                    at->removing = false;
            }
        }

        if (! removed)
            failed.push_back (next.item);

        if (onEachItem != nullptr)
            onEachItem();
    }

    return failed;
}
