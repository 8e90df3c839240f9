#include "LoggingEnablement.h"

#include "ProductLocations.h"
#include "platform/Registry.h"

std::optional<juce::File> writeDebugJson()
{
    if (! productDocumentsFolder.exists() && ! productDocumentsFolder.createDirectory().wasOk())
        return std::nullopt;

    const auto target = productDocumentsFolder.getChildFile ("debug.json");

    if (! target.replaceWithText (debugJsonText))
    {
        target.deleteFile();
        return std::nullopt;
    }

    return target;
}

std::vector<TemporaryFiles::Item> enableDebugLogging()
{
    const auto switchFile = writeDebugJson();

    if (! switchFile)
        return {};

    std::vector<TemporaryFiles::Item> created { { *switchFile, TemporaryFiles::Kind::file } };

    // The product writes its log there; without the folder it simply logs nothing,
    // which is no reason to stop.
    if (rootLogFolder.isDirectory() || rootLogFolder.createDirectory().wasOk())
        created.push_back ({ rootLogFolder, TemporaryFiles::Kind::folderWithContent });

    return created;
}

bool enableCrashDumps()
{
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
