#pragma once
#include <string>
#include <string_view>

namespace vantoro::shell {

// The page-side bridge, run at document start in the top frame of the page's
// own origin. `token` (hex digits only) is placed into the script's closure.
std::string bridge_script(std::string_view token);

// Name of the script message channel.
inline constexpr const char* kMessageChannel = "vantoro";

}  // namespace vantoro::shell
