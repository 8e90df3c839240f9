#pragma once

#include <juce_core/juce_core.h>

class ZipBuilder
{
public:
    void addFile (const juce::File& file, int compressionLevel, const juce::String& storedName = {});
};
