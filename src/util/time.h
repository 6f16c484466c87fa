#pragma once

#include <chrono>
#include <string>

namespace pixorra::util {

// A stored time: RFC 3339 in UTC with the numeric offset "+00:00" and only as
// many fractional digits as needed (none for a whole second). The vault orders
// items by this text, so every stored time uses this one form.
std::string format_stored_time(std::chrono::system_clock::time_point when);
std::string stored_time_now();

// The current local time as "%Y%m%d_%H%M%S", for names of files and folders.
std::string local_timestamp_now();
// The same form in UTC.
std::string utc_timestamp_now();

// Seconds since the UNIX epoch.
long long unix_seconds_now();

}  // namespace pixorra::util
