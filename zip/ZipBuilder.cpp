#include "ZipBuilder.h"

void ZipBuilder::addFile (const juce::File&, int, const juce::String&) {}
