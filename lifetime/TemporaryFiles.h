#pragma once

#include "platform/LinkSafeFiles.h"

#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

/** What a run of the workflow puts on the machine and must take away again: the switch
    file, the root log folder, the system report, and folders that the run made.

    Each item is listed before it is made, so that an exit at any moment finds it, and
    dropped again when making it failed (see Listing). It is removed as the kind of thing
    it was listed as, from the folder that held it when it was made.

    The one list knows its order: everything else first, in the order it was listed, then
    the folders made to hold it (folderIfEmpty), in the order listed (the innermost
    first), so that each is as empty as it will get by the time it is looked at.

    Safe from any thread: the collector thread fills and empties it, and the program's
    last-resort clean-up at exit may empty it while the collector thread is stuck. The
    lock guards only the list; no file is touched while it is held.
*/
class TemporaryFiles final
{
public:
    /** How an item is removed. */
    enum class Removal
    {
        file,                // removed as a file
        folderWithContent,   // removed with everything in it
        folderIfEmpty        // a folder that the run created: removed only when nothing is left in it
    };

    struct Item
    {
        juce::File file;
        Removal removal = Removal::file;

        bool operator== (const Item& other) const  { return file == other.file && removal == other.removal; }
    };

    //==============================================================================
    /** An item listed before it is made. Say made() once it exists, with what making it
        gave (the folder it was made in and its own identity, see LinkSafe::Made); without
        that, both are looked at by its path then. Without made(), the listing is dropped
        when this goes, for when making it failed; whatever making it left is removed by
        the caller.
    */
    class Listing final
    {
    public:
        Listing (Listing&& other) noexcept;
        ~Listing();

        void made();
        void made (const LinkSafe::Made& what);

    private:
        friend class TemporaryFiles;
        Listing (TemporaryFiles& owner, uint64_t listed) noexcept : list (&owner), id (listed) {}

        TemporaryFiles* list;
        uint64_t id;

        JUCE_DECLARE_NON_COPYABLE (Listing)
    };

    TemporaryFiles() = default;

    /** Lists an item that is about to be made. */
    [[nodiscard]] Listing list (const juce::File& file, Removal removal);

    /** Lists an item that exists already (its holding folder's identity is taken now). */
    void add (const juce::File& file, Removal removal);
    void add (const Item& item)                     { add (item.file, item.removal); }

    /** For tests: an action run in Listing::made() before the listing is confirmed, with
        the item, which exists by then. Empty to switch it off. */
    void setActionBeforeConfirming (std::function<void (const Item&)> action);

    /** For tests: an action that the removal of a folder with content runs as it empties
        each folder (see LinkSafe::removeFolderWithContent). Empty to switch it off. */
    void setRemovalTestAction (LinkSafe::TestAction action);

    /** The items in their removal order. */
    std::vector<Item> getItems() const;
    bool isEmpty() const;
    void clear();

    /** Removes every item in the removal order, each from the folder that held it when it
        was made. An item that is no longer in that very folder, or a folderIfEmpty that
        still holds something, counts as removed; one whose folder is gone or is another
        folder by now does not, since it may still be somewhere else. Those that cannot be
        removed stay listed and are returned. onEachItem (which may be empty) is called
        after each item and for each entry that the removal of a folder with content comes
        to: a clean-up that calls it is making progress.

        An item that another removeAll is removing at the moment is left to that one.

        An item is removed only while what is at its name is the very file or folder that
        was made (its identity, taken when it was made): anything renamed into its place
        stays, and the item fails.

        Nothing is removed through a link: a link found in an item's place or anywhere inside
        a folder is removed as a link, and what it points to is never touched; a folder
        swapped for something else while it is being emptied stays, and its item fails. So
        does an item whose holding folder is another one by now (swapped for a link or for
        another folder): nothing in that other folder is touched. An item that was listed
        but whose making was never confirmed (an exit came in between) is looked for in
        the folder at its path then, and only when that is no link; where no folder is
        there, the item was never made and counts as removed.
    */
    std::vector<Item> removeAll (const std::function<void()>& onEachItem = {});

private:
    struct Entry
    {
        uint64_t id = 0;
        Item item;
        LinkSafe::Root holder;      // the folder that held it when it was made
        std::optional<LinkSafe::Identity> identity;   // its own, when it was made
        bool made = false;          // holder taken
        bool removing = false;      // a removeAll is at it now
    };

    void confirm (uint64_t id, const LinkSafe::Made* what);
    void drop (uint64_t id);
    static bool remove (const Entry& entry, const LinkSafe::TestAction& testAction, const std::function<void()>& progress);

    mutable std::mutex lock;
    std::vector<Entry> entries;     // in the order listed
    std::function<void (const Item&)> beforeConfirming;
    LinkSafe::TestAction removalTestAction;
    uint64_t nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFiles)
};
