/*
 * Decodes a command name that arrives as JSON text, and writes names with control characters
 * escaped for the error answers.
 */
#include "core/command_handler.h"

namespace velmir {

// A JSON string gives its decoded value as valid. Anything else keeps its raw text, with one pair
// of outer quotes removed, so the answer can echo it.
CommandName decode_command_name(std::string_view json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_string()) return {parsed.get<std::string>(), true};
  if (json_text.size() >= 2 && json_text.front() == '"' && json_text.back() == '"') {
    json_text = json_text.substr(1, json_text.size() - 2);
  }
  return {std::string(json_text), false};
}

std::string printable_command_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string command_not_found(const std::string& name) {
  return "Command " + printable_command_name(name) + " not found";
}

}  // namespace velmir
