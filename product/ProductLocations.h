#pragma once

#include <juce_core/juce_core.h>
#include <string>

/*  Where the product keeps the files and settings that the log collection and the
    backup work on. Every other part of the program names these locations by the
    names declared here and never builds such a path itself.
*/

constexpr const char* productName       = "ZAVO FX 2";
constexpr const char* makerFolderName   = "Corvantis";
constexpr const char* productFolderName = "ZAVO_FX2";

/** Documents/Corvantis/ZAVO_FX2: the debug-log switch lives here; collected and backed up whole. */
extern const juce::File productDocumentsFolder;

/** AppData/Corvantis/ZAVO_FX2.settings: the product's settings file, beside its roaming folder. */
extern const juce::File productSettingsFile;

/** LocalAppData/CrashDumps: where Windows Error Reporting writes the product's dumps. */
extern const juce::File crashDumpFolder;

/** The drive-root folder that the product writes its debug log into. */
extern const juce::File rootLogFolder;

/** The crash-dump settings key of the product's executable, relative to HKEY_LOCAL_MACHINE. */
extern const std::string localDumpsKeyPath;

/** Documents/Corvantis: the parent of productDocumentsFolder, computed on first use. */
const juce::File& makerDocumentsFolder();

/** AppData/Corvantis/ZAVO_FX2, asked anew at each call so that a redirected folder is followed. */
juce::File productAppDataFolder();

/** The user's profile folder, asked anew at each call. */
juce::File userProfileFolder();

/** The local time now as the 14 digits of "%Y%m%d%H%M%S". */
juce::String currentTimestamp();
