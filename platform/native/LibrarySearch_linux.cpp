/*
 * Leaves the library search order unchanged here and always reports success.
 */
#include "platform/LibrarySearch.h"

namespace LibrarySearch
{

bool restrictToSystemFolder()
{
    return true;
}

} // namespace LibrarySearch
