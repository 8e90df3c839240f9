#pragma once

#include "platform/LinkSafeFiles.h"

#include <juce_core/juce_core.h>
#include <mutex>
#include <vector>

/** What a run of the workflow has put on the machine and must take away again: the
    switch file, the root log folder, the system report, and folders that the run made.

    Each item is listed with the kind of thing it was when the run made it, and is
    removed as that kind. The list is safe to use from any thread: the collector thread
    fills and empties it, and the program's last-resort clean-up at exit may empty it
    while the collector thread is still stuck in a step.
*/
class TemporaryFiles final
{
public:
    enum class Kind
    {
        file,                // removed as a file
        folderWithContent,   // removed with everything in it
        folderIfEmpty        // a folder that the run created: removed only when nothing is left in it
    };

    struct Item
    {
        juce::File file;
        Kind kind = Kind::file;

        bool operator== (const Item& other) const  { return file == other.file && kind == other.kind; }
    };

    TemporaryFiles() = default;

    void add (const juce::File& file, Kind kind);
    void add (const Item& item)                     { add (item.file, item.kind); }

    std::vector<Item> getItems() const;
    bool isEmpty() const;
    void clear();

    /** Removes every item in the order they were added, each from the folder that held it
        when it was added (that folder's identity is taken then). An item that is no longer in
        that very folder, or a folderIfEmpty that still holds something, counts as removed;
        one whose folder is gone or is another folder by now does not, since it may still be
        somewhere else. Those that cannot be removed stay listed and are returned.

        Nothing is removed through a link: a link found in an item's place or anywhere inside
        a folder is removed as a link, and what it points to is never touched; a folder
        swapped for something else while it is being emptied stays, and its item fails. So
        does an item whose holding folder is another one by now (swapped for a link or for
        another folder): nothing in that other folder is touched.
    */
    std::vector<Item> removeAll();

private:
    mutable std::mutex lock;
    std::vector<Item> items;
    std::vector<LinkSafe::Root> holders;   // for each item, the folder that held it when it was added

    JUCE_DECLARE_NON_COPYABLE (TemporaryFiles)
};
