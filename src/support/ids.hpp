#pragma once
// Ids and timestamps made by the program.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantoro {

// A random version-4 UUID as 32 lower-case hex digits, from the OS random source.
std::string uuid_v4_hex();

// `prefix` followed by a fresh uuid_v4_hex(), e.g. "proj_0f3c…".
std::string new_id(std::string_view prefix);

// Whole seconds since 1970; 0 if the clock is earlier.
std::int64_t unix_now_secs();

}  // namespace vantoro
