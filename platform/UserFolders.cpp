#include "UserFolders.h"

// The folders that JUCE names the same way on every platform; the others are in
// native/UserFolders_<platform>.cpp.

namespace UserFolders
{

juce::File documents()       { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); }
juce::File roamingAppData()  { return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory); }
juce::File profile()         { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

} // namespace UserFolders
