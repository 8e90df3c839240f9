#include "LoggingEnablement.h"

#include "ProductLocations.h"
#include "platform/LinkSafeFiles.h"
#include "platform/Registry.h"

#include <atomic>

namespace
{
    void removeIfEmpty (const std::vector<juce::File>& folders)
    {
        for (const auto& f : folders)
            LinkSafe::removeFolderIfEmpty (f);
    }
}

std::optional<juce::File> writeDebugJson (std::vector<juce::File>* createdFolders)
{
    // Made and written in folders held open, reached with no link on the way but an
    // administrator's: behind a link of the user's nothing is made or written, and the
    // write fails.
    std::vector<juce::File> made;
    const auto folder = LinkSafe::makeFolder (productDocumentsFolder, &made);
    const auto text = juce::String (debugJsonText).replace ("\n", "\r\n").toStdString();
    const juce::String name ("debug.json");

    if (! folder.known || ! LinkSafe::writeFile (folder, name, text.data(), text.size()))
    {
        if (folder.known)
            LinkSafe::removeFile (folder, productDocumentsFolder.getChildFile (name));

        removeIfEmpty (made);
        return std::nullopt;
    }

    if (createdFolders != nullptr)
        createdFolders->insert (createdFolders->end(), made.begin(), made.end());

    return productDocumentsFolder.getChildFile (name);
}

std::vector<TemporaryFiles::Item> enableDebugLogging()
{
    std::vector<juce::File> madeFolders;
    const auto switchFile = writeDebugJson (&madeFolders);

    if (! switchFile)
        return {};

    std::vector<TemporaryFiles::Item> created { { *switchFile, TemporaryFiles::Kind::file } };

    // The product writes its log there; without the folder it simply logs nothing,
    // which is no reason to stop. A folder behind a link that no administrator made
    // (any user may make one at the drive root) is one this program cannot write or
    // clean up: the step fails as for a switch file that cannot be written.
    const auto logFolder = LinkSafe::makeFolder (rootLogFolder);

    if (logFolder.untrustedLink != juce::File())
    {
        LinkSafe::removeFile (*switchFile);
        removeIfEmpty (madeFolders);
        return {};
    }

    if (logFolder.known)
        created.push_back ({ rootLogFolder, TemporaryFiles::Kind::folderWithContent });

    // Made only to hold the switch file (the product was never installed here): they go
    // again at the end if nothing else has been put into them by then.
    for (const auto& folder : madeFolders)
        created.push_back ({ folder, TemporaryFiles::Kind::folderIfEmpty });

    return created;
}

namespace
{
    /** ...\Windows Error Reporting\LocalDumps: the parent of the product's key. */
    std::string localDumpsParentPath()
    {
        return localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'));
    }

    /** Whether an enablement in this process created LocalDumps, which then has to go
        again with the product's key. It stays set through a failed run and its retry,
        until the key is deleted.
    */
    std::atomic<bool> localDumpsCreatedHere { false };
}

bool enableCrashDumps()
{
    // Windows Error Reporting reads the values of LocalDumps itself as the settings for
    // every program, with defaults where a value is absent ("Collecting User-Mode
    // Dumps"): an empty LocalDumps switches local dumps on for the whole machine. So it is
    // created on its own first, to learn whether it was already there.
    bool createdParent = false;

    {
        auto parent = Registry::Key::createOrOpen (localDumpsParentPath(), &createdParent);

        if (! parent)
            return false;

        parent->close();
    }

    if (createdParent)
        localDumpsCreatedHere = true;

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

    // Only a LocalDumps that this process created, and only while nothing else has put
    // a value or a key of its own there since.
    if (localDumpsCreatedHere.exchange (false))
        Registry::deleteKeyIfEmpty (localDumpsParentPath());

    return true;
}
