#pragma once

/*  <windows.h> as our Windows code includes it: without the min and max macros, which
    break std::min and juce::jmin, and without the rarely used parts. A file that needs
    a newer _WIN32_WINNT defines it before including this.
*/
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
