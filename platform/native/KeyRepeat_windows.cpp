#include "platform/KeyRepeat.h"

namespace KeyRepeat
{

bool repeatsWithoutReleases()
{
    // "Keystroke Messages": a key held down long enough starts the typematic repeat,
    // which generates a series of WM_KEYDOWN messages; its WM_KEYUP comes only when it
    // is released (bit 30 of each repeat's lParam says the key was down already).
    return true;
}

} // namespace KeyRepeat
