#include "LoggingEnablement.h"

#include "product/ProductLocations.h"
#include "platform/LinkSafeFiles.h"
#include "platform/Registry.h"

#include <algorithm>
#include <utility>

namespace
{
    /** The folders that creating this one would make, the innermost first. */
    std::vector<juce::File> missingFolders (const juce::File& folder)
    {
        std::vector<juce::File> missing;

        for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
            missing.push_back (f);

        return missing;
    }

    void removeIfEmpty (const std::vector<LinkSafe::Made>& folders)
    {
        for (const auto& f : folders)
            LinkSafe::removeFolderIfEmpty (f.holder, f.file, f.identity);
    }

    const LinkSafe::Made* findMade (const std::vector<LinkSafe::Made>& made, const juce::File& folder)
    {
        const auto found = std::find_if (made.begin(), made.end(), [&] (const LinkSafe::Made& m) { return m.file == folder; });
        return found != made.end() ? &*found : nullptr;
    }
}

std::optional<juce::File> writeDebugJson (TemporaryFiles* temporary, HeldFolders* held)
{
    const auto target = productDocumentsFolder.getChildFile ("debug.json");

    // Listed before they are made, so that an exit at any moment finds them; a listing
    // that is not confirmed below is dropped again when it goes.
    std::vector<std::pair<juce::File, TemporaryFiles::Listing>> folderListings;
    std::vector<TemporaryFiles::Listing> fileListing;

    if (temporary != nullptr)
    {
        for (const auto& folder : missingFolders (productDocumentsFolder))
            folderListings.emplace_back (folder, temporary->list (folder, TemporaryFiles::Removal::folderIfEmpty));

        fileListing.push_back (temporary->list (target, TemporaryFiles::Removal::file));
    }

    // Made and written in folders held open, reached with no link on the way: behind a
    // link, whoever made it, nothing is made or written, and the write fails. The file is
    // written anew and renamed over the name, so a second name of another file there keeps
    // that file's bytes; a failed write leaves the name as it was.
    std::vector<LinkSafe::Made> made;
    LinkSafe::Made written;
    const auto folder = LinkSafe::makeFolder (productDocumentsFolder, &made);
    const auto text = juce::String (debugJsonText).replace ("\n", "\r\n").toStdString();

    if (! folder.known || ! LinkSafe::writeFile (folder, target.getFileName(), text.data(), text.size(), &written))
    {
        removeIfEmpty (made);
        return std::nullopt;
    }

    // Only the folders this run made are its own, each held by its identity from when it
    // was made: one that someone else made in the meantime stays listed unconfirmed, and
    // is dropped.
    for (auto& [f, listing] : folderListings)
        if (const auto* m = findMade (made, f))
            listing.made (*m);

    for (auto& listing : fileListing)
        listing.made (written);

    if (held != nullptr)
    {
        held->productDocuments = folder;
        held->makerDocuments = LinkSafe::parentOf (folder);
    }

    return target;
}

bool enableDebugLogging (TemporaryFiles& temporary, HeldFolders* held)
{
    if (held != nullptr)
        *held = {};

    // A root log folder that is a link (any user may make one at the drive root) is one
    // this program cannot write or clean up: the step fails as for a switch file that
    // cannot be written, before anything is written.
    const auto before = LinkSafe::rootOf (rootLogFolder);

    if (before.linkOnTheWay != juce::File())
        return false;

    if (! writeDebugJson (&temporary, held))
        return false;

    // One that was there before stays with everything in it, and is not listed; its
    // debug.log is still collected.
    if (before.known)
    {
        if (held != nullptr)
            held->rootLog = before;

        return true;
    }

    // The product writes its log there; without the folder it simply logs nothing,
    // which is no reason to stop. One that cannot be made, or that someone else made
    // meanwhile, is not this run's: its listing is dropped.
    auto listing = temporary.list (rootLogFolder, TemporaryFiles::Removal::folderWithContent);
    std::vector<LinkSafe::Made> made;
    const auto logFolder = LinkSafe::makeFolder (rootLogFolder, &made);

    // A link put there since the look above: the switch file is listed and goes at the end.
    if (logFolder.linkOnTheWay != juce::File())
        return false;

    if (const auto* m = findMade (made, rootLogFolder); m != nullptr && logFolder.known)
        listing.made (*m);

    if (held != nullptr && logFolder.known)
        held->rootLog = logFolder;

    return true;
}

namespace
{
    /** ...\Windows Error Reporting\LocalDumps: the parent of the product's key. */
    std::string localDumpsParentPath()
    {
        return localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'));
    }

    /** LocalDumps is missing, or holds no value and no key but the product's (the state an
        earlier run that quit before its end leaves, as the workflow keeps the product's
        key then). Anything else, or a key that cannot be read, is someone else's. */
    bool holdsOnlyTheProductsKey (const std::string& localDumps)
    {
        const auto values = Registry::readValues (localDumps);

        if (! values)
            return true;   // missing (or unreadable, and then deleteKeyIfEmpty cannot read it either)

        const auto subKeys = Registry::readSubKeyNames (localDumps);
        const auto productKeyName = juce::String (localDumpsKeyPath.substr (localDumpsKeyPath.rfind ('\\') + 1));

        return values->empty() && subKeys
            && subKeys->size() == 1 && subKeys->front().equalsIgnoreCase (productKeyName);
    }
}

bool enableCrashDumps (LocalDumpsNote& note)
{
    // Windows Error Reporting reads the values of LocalDumps itself as the settings for
    // every program, with defaults where a value is absent ("Collecting User-Mode
    // Dumps"): an empty LocalDumps switches local dumps on for the whole machine. So
    // what it holds is noted the first time this run opens it.
    const auto parentPath = localDumpsParentPath();

    if (note == LocalDumpsNote::notLooked)
        note = holdsOnlyTheProductsKey (parentPath) ? LocalDumpsNote::onlyOurs : LocalDumpsNote::someoneElses;

    auto key = Registry::Key::createOrOpen (localDumpsKeyPath);

    if (! key)
        return false;

    // Stop at the first write that fails; the key is closed either way.
    const auto written = key->setExpandString ("DumpFolder", crashDumpFolder.getFullPathName())
                      && key->setDword ("DumpCount", 10)
                      && key->setDword ("DumpType", 2);

    const auto closed = key->close();
    return written && closed;
}

bool disableCrashDumps (LocalDumpsNote& note)
{
    if (! Registry::deleteKey (localDumpsKeyPath))
        return false;

    /*  LocalDumps goes too only where, when this run first opened it, it was missing or
        held nothing but the product's key, and it is empty now. That is the safe reading:
        such a LocalDumps carried no setting of anyone's (no value, no other program's
        key), so it existed only for the product's key, made by this run or left by an
        earlier one of ours that quit before its end; left empty, it would switch local
        dumps on for every program. A LocalDumps that held a value or another key then,
        or holds one now (deleteKeyIfEmpty looks again, and refuses), is never touched.
    */
    if (std::exchange (note, LocalDumpsNote::notLooked) == LocalDumpsNote::onlyOurs)
        Registry::deleteKeyIfEmpty (localDumpsParentPath());

    return true;
}
