#pragma once

#include <ctime>

/*  The C library's conversion to the local time of day, which each platform spells its
    own way (localtime_s on Windows, localtime_r elsewhere); both are safe from any thread.
*/
namespace LocalTime
{
    /** The local calendar time of a time_t; false where the C library cannot convert it. */
    bool fromTimeT (std::time_t time, std::tm& local) noexcept;
}
