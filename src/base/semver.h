#pragma once
// Release version numbers as the update check compares them.
#include <compare>
#include <cstdint>
#include <string_view>

namespace velmir {

struct VersionTriple {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Never fails: leading lower-case "v"s are dropped, the rest is split at ".", pieces that are not an
// unsigned 32-bit decimal (optional "+") are skipped, and missing numbers are 0. So "1.8.19rc1" reads as
// 1.8.0 and "1.x.5" as 1.5.0.
VersionTriple parse_semver(std::string_view text);

}  // namespace velmir
