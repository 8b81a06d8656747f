#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace velmir {

// Compact JSON; invalid UTF-8 inside strings is replaced rather than thrown on.
inline std::string dump_json(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string dump_json(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmir
