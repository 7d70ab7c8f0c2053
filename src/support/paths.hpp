#pragma once
// Paths as the program records them and the containment test of its folder
// boundaries. A path is recorded as UTF-8 text (the store's columns, the
// page's arguments); these are the only conversions between that text and a
// platform path.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro {

// The text recorded for a path: the platform path as UTF-8, any
// unconvertible part replaced by U+FFFD.
std::string stored_path_text(const std::filesystem::path& path);
// The platform path for a recorded (UTF-8) text.
std::filesystem::path path_from_stored_text(std::string_view text);

// True when `inner` has every component of `outer` as its leading components
// and at least one more. Both should be canonical.
bool path_lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vantoro
