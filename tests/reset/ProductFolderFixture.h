#pragma once

#include "common/Sandbox.h"
#include "product/ProductLocations.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

/*  Disk fixtures shared by the backup tests: a product folder with a little of
    everything in it, and snapshots that compare whole folder trees.
*/
namespace resetfixture
{
    /** Every entry under a folder, itself included as ".", one line each: relative path,
        kind, size, modification time in ms and, for files, the bytes in hex; a link is
        described by its target and not followed. Sorted, so two snapshots compare equal
        exactly when the trees do. Empty when nothing is there.
    */
    inline std::vector<std::string> snapshot (const juce::File& root)
    {
        std::vector<std::string> lines;

        if (root.isSymbolicLink())
            return { "link " + root.getNativeLinkedTarget().toStdString() };

        if (! root.exists())
            return lines;

        auto describe = [&root] (const juce::File& f)
        {
            juce::String line = f == root ? juce::String (".") : f.getRelativePathFrom (root);

            if (f.isSymbolicLink())
                return (line + " link " + f.getNativeLinkedTarget()).toStdString();

            line << (f.isDirectory() ? " dir " : " file ")
                 << juce::String (f.isDirectory() ? 0 : f.getSize()) << ' '
                 << juce::String (f.getLastModificationTime().toMilliseconds());

            if (! f.isDirectory())
            {
                juce::MemoryBlock bytes;
                f.loadFileAsData (bytes);
                line << ' ' << juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
            }

            return line.toStdString();
        };

        lines.push_back (describe (root));

        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                  juce::File::FollowSymlinks::no))
            lines.push_back (describe (f));

        std::sort (lines.begin(), lines.end());
        return lines;
    }

    /** A moment well in the past, so that a copy (which takes the time of copying) shows. */
    inline juce::Time oldTime()  { return juce::Time (2021, 3, 5, 6, 7, 8, 0, true); }

    /** Fills a folder with files, a hidden file, nested and empty folders, all dated oldTime(). */
    inline void makeProductFolder (const juce::File& folder, const std::string& flavour = "first")
    {
        sandbox::writeBytes (folder.getChildFile ("debug.json"), "{ \"debug\": true, \"by\": \"" + flavour + "\" }\r\n");
        sandbox::writeBytes (folder.getChildFile ("Presets/Bank 1/lead.preset"), std::string ("\x00\x01\xff" "bytes\r\n", 10));
        sandbox::writeBytes (folder.getChildFile ("Presets/empty.preset"), "");
        sandbox::writeBytes (folder.getChildFile (".state"), flavour);
        folder.getChildFile ("Empty Folder").createDirectory();

        // Deepest first, so that dating a file does not move its folder's time again.
        auto all = folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
        std::sort (all.begin(), all.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().length() > b.getFullPathName().length(); });
        all.add (folder);

        for (auto& f : all)
            f.setLastModificationTime (oldTime());
    }

    /** The roaming maker folder with the product's settings file and roaming folder in it. */
    inline juce::File makeRoamingFolder (const juce::File& settingsFile, const juce::File& appDataFolder)
    {
        sandbox::writeBytes (settingsFile, "<settings theme=\"dark\"/>\r\n");
        sandbox::writeBytes (appDataFolder.getChildFile ("license.dat"), "licence");
        sandbox::writeBytes (appDataFolder.getChildFile ("Cache/index"), "index");
        return settingsFile.getParentDirectory();
    }

    /** The timestamps of this second and the few after it: every name a backup made now could take. */
    inline juce::StringArray nextTimestamps (int seconds = 6)
    {
        juce::StringArray stamps;
        const auto now = juce::Time::getCurrentTime();

        for (int i = 0; i < seconds; ++i)
            stamps.add ((now + juce::RelativeTime::seconds (i)).formatted ("%Y%m%d%H%M%S"));

        return stamps;
    }

    /** True when the name is the product folder's name, "_BACKUP_" and 14 digits. */
    inline bool isBackupName (const juce::String& name)
    {
        const juce::String prefix ("ZAVO_FX2_BACKUP_");
        const auto digits = name.fromFirstOccurrenceOf (prefix, false, false);
        return name.startsWith (prefix) && digits.length() == 14 && digits.containsOnly ("0123456789");
    }

    /** The backup folders beside the product folder. */
    inline juce::Array<juce::File> backupsIn (const juce::File& makerFolder)
    {
        juce::Array<juce::File> backups;

        for (const auto& f : makerFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                         juce::File::FollowSymlinks::no))
            if (isBackupName (f.getFileName()))
                backups.add (f);

        return backups;
    }

    /** The tests of one process share its sandboxed home: each starts without the
        product's documents and roaming folders.
    */
    class FreshProductFolders : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            makerDocumentsFolder().getParentDirectory().deleteRecursively();
            productSettingsFile.getParentDirectory().deleteRecursively();
            ASSERT_FALSE (makerDocumentsFolder().exists());
        }
    };
}
