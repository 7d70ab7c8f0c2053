#pragma once
// The three events the back end sends to the page.
#include <string_view>

namespace vantoro {

// Payload: one ResultCard.
inline constexpr std::string_view kCardUpdatedEvent = "generation://card-updated";
// Payload: a HistoryCoverAddedPayload.
inline constexpr std::string_view kHistoryCoverAddedEvent = "generation://history-cover-added";
// Payload: a NativeFileDropPayload.
inline constexpr std::string_view kNativeFileDropEvent = "vantoro://native-file-drop";

}  // namespace vantoro
