#include "platform/RedirectionGuard.h"

namespace RedirectionGuard
{

// Linux has no process-wide switch of this kind; the link-safe layer refuses links
// that root did not make on its own.
bool enforce()      { return true; }
bool isEnforced (void*)   { return true; }

} // namespace RedirectionGuard
