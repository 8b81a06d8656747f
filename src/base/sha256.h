#pragma once
// SHA-256 (FIPS 180-4): the digest behind the page's script hash.
#include <array>
#include <cstdint>
#include <string_view>

namespace velmir {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace velmir
