#include "WorkflowSteps.h"

#include "InformationCollection.h"
#include "LogCollector.h"
#include "LoggingEnablement.h"
#include "product/ProductLocations.h"
#include "zip/StagedFile.h"

void runEnableLoggingStep (LogCollector& c)
{
    c.postStatusLine ("Enabling logging");

    if (! c.pause (1000))
        return c.postEvent (event::Done { false, {} });

    // Each item is listed before it is made, so an exit at any moment finds it.
    if (! enableDebugLogging (c.tempFiles, &c.heldFolders))
        return c.postEvent (event::Done { false, {} });

    c.postStatusLine ("Logging enabled");
    c.postStatusLine ("Enabling crash reports");

    if (! c.pause (1000))
        return c.postEvent (event::Done { false, {} });

    if (! enableCrashDumps (c.localDumpsNote))
        return c.postEvent (event::Done { false, {} });

    c.postStatusLine ("Crash reports enabled");
    c.postEvent (event::Done { true, {} });
}

void runCollectInformationStep (LogCollector& c)
{
    c.postStatusLine ("Collecting system info");

    // Listed before it is written, and dropped again when the write fails.
    auto listing = c.tempFiles.list (makerDocumentsFolder().getChildFile (systemReportFileName), TemporaryFiles::Removal::file);
    LinkSafe::Made written;
    const auto report = writeSystemReport ([&c] { return c.threadShouldExit(); }, &written, &c.heldFolders.makerDocuments);

    if (! report)
        return c.postEvent (event::Done { false, {} });

    listing.made (written);
    c.zipBuilder.addFile (*report, 1, {});

    c.postStatusLine ("Collecting logs");

    const auto collected = collectProductLogs ([&c] (const ProductEntry& e)
                                               {
                                                   c.zipBuilder.addFound (e.root, e.found, 1, e.storedName);
                                               },
                                               [&c] { return c.threadShouldExit(); },
                                               &c.heldFolders.rootLog, &c.heldFolders.productDocuments);

    if (! collected || c.threadShouldExit())
        return c.postEvent (event::Done { false, {} });

    c.postStatusLine ("All information collected");
    c.postEvent (event::Done { true, {} });
}

void runExportStep (LogCollector& c)
{
    c.postStatusLine ("Exporting collected information");

    if (const auto zip = c.exportZipFile())
    {
        c.postStatusLine ("File exported - " + zip->getFileName());
        return c.postEvent (event::Done { true, *zip });
    }

    c.postEvent (event::Done { false, {} });
}

std::optional<juce::File> LogCollector::exportZipFile()
{
    const auto name = "ZAVO_LOG_" + currentTimestamp() + ".zip";
    postStatusLine ("Generating zip file: " + name);

    const auto target = makerDocumentsFolder().getChildFile (name);
    zipengine::StagedFile::removeLeftovers (target.getParentDirectory(), "ZAVO_LOG_*.zip");

    // The engine writes beside the target and renames into place only when the archive
    // is complete, so a failed or stopped export leaves nothing behind, and an existing
    // file of that name is never touched.
    if (zipBuilder.writeToFile (target, [this] { return threadShouldExit(); }))
        return target;

    return std::nullopt;
}
