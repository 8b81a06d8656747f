#pragma once
// The script the window injects into its top frame before any page code runs: it captures the
// message channel to the core and defines the frozen `window.__VELMIR__`.
#include <string_view>

namespace velmir {

// Name of the script message handler the page posts to.
inline constexpr const char* kBridgeHandler = "velmir";
// The page-side function the core calls with a batch of events: [[name, payload], ...].
inline constexpr std::string_view kDeliverFunction = "__VELMIR_DELIVER__";

std::string_view bridge_script();

}  // namespace velmir
