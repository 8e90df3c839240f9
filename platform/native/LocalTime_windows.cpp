#include "platform/LocalTime.h"

// localtime_s (Microsoft's C runtime): returns zero on success, an error code otherwise
// (for a time before midnight, January 1, 1970, or after the runtime's last date).
bool LocalTime::fromTimeT (std::time_t time, std::tm& local) noexcept
{
    return localtime_s (&local, &time) == 0;
}
