#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmir {

// Compact JSON; invalid UTF-8 inside strings is replaced rather than thrown on.
inline std::string dump_json(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string dump_json(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An answer already written as JSON text (a long stored session, say, written without building a tree).
// It travels as a binary value of this subtype, which parsing JSON never makes; answer_text sends the
// text as it stands.
inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;
inline nlohmann::ordered_json json_text_answer(std::string_view text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}
inline bool is_json_text_answer(const nlohmann::ordered_json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kJsonTextSubtype;
}
// The text an answer's value is sent as.
inline std::string answer_text(const nlohmann::ordered_json& v) {
  if (!is_json_text_answer(v)) return dump_json(v);
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace velmir
