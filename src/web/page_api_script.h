#pragma once
// The page's API script, which the window injects into its top frame before any page code runs: it
// captures the script message channel to the core and defines the frozen API object `window.__VELMIR__`.
#include <string>
#include <string_view>

namespace velmir {

// Name of the script message handler the page posts to.
inline constexpr const char* kScriptMessageHandler = "velmir";
// The page-side function the core calls with a batch of events: [token, [name, payload], ...].
inline constexpr std::string_view kDeliverFunction = "__VELMIR_DELIVER__";

// The script, holding `token`: the window serves only messages that carry it, and the page takes
// only event batches that carry it.
std::string page_api_script(std::string_view token);

// A fresh random token of 32 hex digits (no quote or backslash, so it sits in the script as it is).
std::string new_page_api_token();

}  // namespace velmir
