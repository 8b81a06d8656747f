#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <string>
#include <string_view>

namespace velmir {

std::string base64_encode(std::string_view bytes);

}  // namespace velmir
