/*
 * Breaks a time into local calendar fields; false when that fails.
 */
#include "platform/LocalTime.h"

bool LocalTime::fromTimeT (std::time_t time, std::tm& local) noexcept
{
    return localtime_r (&time, &local) != nullptr;
}
