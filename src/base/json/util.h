#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmir {

// Compact JSON; invalid UTF-8 inside strings is replaced rather than thrown on.
inline std::string dump_json(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string dump_json(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// nlohmann's writer, copies and comparisons recurse once per level: a text nested deeper than this is
// refused before it is parsed, so a hostile file or line cannot overflow the stack.
inline constexpr std::size_t kMaxJsonNesting = 512;
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 512 levels";

// False when brackets outside strings nest deeper than limit (the text need not be valid JSON).
inline bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// An answer already written as JSON text (a long stored session, say, written without building a tree).
// It travels as a binary value of this subtype, which parsing JSON never makes; answer_text sends the
// text as it stands.
inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;
inline nlohmann::ordered_json json_text_answer(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return nlohmann::ordered_json::binary(std::move(bytes), kJsonTextSubtype);
}
inline bool is_json_text_answer(const nlohmann::ordered_json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kJsonTextSubtype;
}
// The text an answer's value is sent as.
inline std::string answer_text(const nlohmann::ordered_json& v) {
  if (!is_json_text_answer(v)) return dump_json(v);
  const auto& bytes = v.get_binary();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace velmir
