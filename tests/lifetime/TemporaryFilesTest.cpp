#include "common/Sandbox.h"
#include "lifetime/TemporaryFiles.h"

#include <gtest/gtest.h>
#include <atomic>
#include <future>

/*  The run's one list of temporary items: its removal order, listings that are dropped
    or confirmed, and a lock that no file operation ever holds (a clean-up stuck on a
    stalled disk must not hold up the exit's own clean-up or the collector).
*/
namespace
{
    using Removal = TemporaryFiles::Removal;

    struct HeldRemoval
    {
        juce::WaitableEvent reached, release;
        std::atomic<bool> held { false };

        /** Holds the first folder removal that lists entries of folder until released. */
        HeldRemoval (TemporaryFiles& list, const juce::File& folder)
            : owner (list)
        {
            owner.setRemovalTestAction ([this, folder] (LinkSafe::Moment m, const juce::File& f)
                                     {
                                         if (m == LinkSafe::Moment::beforeRemove && f == folder && ! held.exchange (true))
                                         {
                                             reached.signal();
                                             release.wait (60000);
                                         }
                                     });
        }

        ~HeldRemoval()
        {
            release.signal();
            owner.setRemovalTestAction (nullptr);
        }

        TemporaryFiles& owner;
    };
}

TEST (TemporaryFiles, FoldersMadeToHoldItemsGoLastWhateverTheOrderTheyWereListedIn)
{
    const auto made = sandbox::home().getChildFile ("made");
    const auto inner = made.getChildFile ("inner");
    const auto file = inner.getChildFile ("debug.json");
    const auto logFolder = sandbox::home().getChildFile ("cvlog");

    TemporaryFiles list;

    // As the run lists them: the folders first (innermost first), then what goes into them.
    auto innerListing = list.list (inner, Removal::folderIfEmpty);
    auto madeListing = list.list (made, Removal::folderIfEmpty);
    auto fileListing = list.list (file, Removal::file);
    sandbox::writeBytes (file, "{}");
    innerListing.made();
    madeListing.made();
    fileListing.made();
    list.add (logFolder, Removal::folderWithContent);
    sandbox::writeBytes (logFolder.getChildFile ("a/b.log"), "log");

    const std::vector<TemporaryFiles::Item> inRemovalOrder {
        { file, Removal::file }, { logFolder, Removal::folderWithContent },
        { inner, Removal::folderIfEmpty }, { made, Removal::folderIfEmpty } };
    EXPECT_EQ (list.getItems(), inRemovalOrder);

    EXPECT_TRUE (list.removeAll().empty());
    EXPECT_TRUE (list.isEmpty());
    EXPECT_FALSE (made.exists());
    EXPECT_FALSE (logFolder.exists());
}

TEST (TemporaryFiles, AListingNotConfirmedIsDroppedAndOneConfirmedStays)
{
    const auto kept = sandbox::home().getChildFile ("report.txt");
    const auto failed = sandbox::home().getChildFile ("cvlog");
    sandbox::writeBytes (failed, "someone's file where the folder was to be made");

    TemporaryFiles list;

    {
        auto listing = list.list (kept, Removal::file);
        sandbox::writeBytes (kept, "report");
        listing.made();
    }

    {
        // Making the folder failed: whatever stands at its name is not the run's.
        auto listing = list.list (failed, Removal::folderWithContent);
        ASSERT_FALSE (failed.createDirectory().wasOk());
    }

    EXPECT_EQ (list.getItems(), (std::vector<TemporaryFiles::Item> { { kept, Removal::file } }));
    EXPECT_TRUE (list.removeAll().empty());
    EXPECT_FALSE (kept.exists());
    EXPECT_TRUE (failed.existsAsFile());
}

TEST (TemporaryFiles, NoFileIsTouchedUnderTheLockAndAnItemBeingRemovedIsLeftToItsRemover)
{
    const auto slow = sandbox::home().getChildFile ("cvlog");
    const auto other = sandbox::home().getChildFile ("debug.json");
    sandbox::writeBytes (slow.getChildFile ("debug.log"), "log");
    sandbox::writeBytes (other, "{}");

    TemporaryFiles list;
    list.add (slow, Removal::folderWithContent);
    list.add (other, Removal::file);

    HeldRemoval held (list, slow);
    auto first = std::async (std::launch::async, [&] { return list.removeAll(); });
    ASSERT_TRUE (held.reached.wait (30000));

    // The first clean-up is stuck inside the folder: the list still answers at once...
    auto answers = std::async (std::launch::async, [&]
    {
        list.add (sandbox::home().getChildFile ("later.txt"), Removal::file);
        return list.getItems().size();
    });
    ASSERT_EQ (answers.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "the lock is held during the removal";
    EXPECT_EQ (answers.get(), 3u);

    // ...and a second clean-up (the exit's own) removes the rest without waiting for it.
    auto second = std::async (std::launch::async, [&] { return list.removeAll(); });
    ASSERT_EQ (second.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_TRUE (second.get().empty());
    EXPECT_FALSE (other.exists());
    EXPECT_TRUE (slow.getChildFile ("debug.log").exists()) << "the held removal is left to the first clean-up";

    held.release.signal();
    EXPECT_TRUE (first.get().empty());
    EXPECT_FALSE (slow.exists());
    EXPECT_TRUE (list.isEmpty());
}
