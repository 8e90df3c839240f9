/*
 * Builds a file URI from a path byte by byte, so a multi-byte UTF-8 character becomes several
 * escapes.
 */
#include "FileReveal.h"

namespace FileReveal
{

juce::String fileUri (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto* bytes = path.toRawUTF8();
    const char* hex = "0123456789ABCDEF";
    juce::String uri ("file://");

    for (auto* p = bytes; *p != 0; ++p)
    {
        // Unsigned, since a negative char would give a negative index into hex below.
        const auto c = (unsigned char) *p;
        const auto unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';

        if (unreserved)
        {
            uri << (char) c;
        }
        else
        {
            // For byte 0xC3, hex[12] and hex[3] give "%C3".
            const char escaped[] = { '%', hex[c >> 4], hex[c & 0x0f], 0 };
            uri << escaped;
        }
    }

    return uri;
}

} // namespace FileReveal
