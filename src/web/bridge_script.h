#pragma once
// The script the window injects into its top frame before any page code runs: it captures the
// message channel to the core and defines the frozen `window.__VELMIR__`.
#include <string>
#include <string_view>

namespace velmir {

// Name of the script message handler the page posts to.
inline constexpr const char* kBridgeHandler = "velmir";
// The page-side function the core calls with a batch of events: [token, [name, payload], ...].
inline constexpr std::string_view kDeliverFunction = "__VELMIR_DELIVER__";

// The script, holding `token`: the bridge serves only messages that carry it, and the page takes
// only event batches that carry it.
std::string bridge_script(std::string_view token);

// A fresh random token of 32 hex digits (no quote or backslash, so it sits in the script as it is).
std::string new_bridge_token();

}  // namespace velmir
