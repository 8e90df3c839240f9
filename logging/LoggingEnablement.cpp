#include "LoggingEnablement.h"

#include "ProductLocations.h"
#include "platform/Registry.h"

#include <atomic>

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

    void removeIfEmpty (const std::vector<juce::File>& folders)
    {
        for (const auto& f : folders)
            if (f.isDirectory() && juce::RangedDirectoryIterator (f, false, "*", juce::File::findFilesAndDirectories) == juce::RangedDirectoryIterator())
                f.deleteFile();
    }
}

std::optional<juce::File> writeDebugJson (TemporaryFiles* temporary)
{
    const auto made = missingFolders (productDocumentsFolder);
    const auto target = productDocumentsFolder.getChildFile ("debug.json");

    // Listed before they are made, so that an exit at any moment finds them; a listing
    // that is not confirmed below is dropped again when it goes.
    std::vector<TemporaryFiles::Listing> listings;

    if (temporary != nullptr)
    {
        for (const auto& folder : made)
            listings.push_back (temporary->list (folder, TemporaryFiles::Removal::folderIfEmpty));

        listings.push_back (temporary->list (target, TemporaryFiles::Removal::file));
    }

    if (! made.empty() && ! productDocumentsFolder.createDirectory().wasOk())
    {
        removeIfEmpty (made);
        return std::nullopt;
    }

    if (! target.replaceWithText (debugJsonText))
    {
        target.deleteFile();
        removeIfEmpty (made);
        return std::nullopt;
    }

    for (auto& l : listings)
        l.made();

    return target;
}

bool enableDebugLogging (TemporaryFiles& temporary)
{
    if (! writeDebugJson (&temporary))
        return false;

    // The product writes its log there; without the folder it simply logs nothing,
    // which is no reason to stop. One that cannot be made is not listed: whatever
    // stands at its name is not ours.
    auto listing = temporary.list (rootLogFolder, TemporaryFiles::Removal::folderWithContent);

    if (rootLogFolder.isDirectory() || rootLogFolder.createDirectory().wasOk())
        listing.made();

    return true;
}

namespace
{
    /** ...\Windows Error Reporting\LocalDumps: the parent of the product's key. */
    std::string localDumpsParentPath()
    {
        return localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'));
    }

    /** What LocalDumps held when this process's run first opened it, until the product's
        key is deleted: whether it may go with the product's key. */
    enum class LocalDumpsNote { notLooked, onlyOurs, someoneElses };
    std::atomic<LocalDumpsNote> localDumpsNote { LocalDumpsNote::notLooked };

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

bool enableCrashDumps()
{
    // Windows Error Reporting reads the values of LocalDumps itself as the settings for
    // every program, with defaults where a value is absent ("Collecting User-Mode
    // Dumps"): an empty LocalDumps switches local dumps on for the whole machine. So
    // what it holds is noted the first time this run opens it.
    const auto parentPath = localDumpsParentPath();

    if (localDumpsNote.load() == LocalDumpsNote::notLooked)
        localDumpsNote = holdsOnlyTheProductsKey (parentPath) ? LocalDumpsNote::onlyOurs : LocalDumpsNote::someoneElses;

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

bool disableCrashDumps()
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
    if (localDumpsNote.exchange (LocalDumpsNote::notLooked) == LocalDumpsNote::onlyOurs)
        Registry::deleteKeyIfEmpty (localDumpsParentPath());

    return true;
}
