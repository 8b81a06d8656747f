// The recent-projects reader; whatever it accepts is written and read back unchanged, and holds no
// element that repeats "path" or "name" (checked here with the parser's own callback, which is slow on
// long lists but plain).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "commands/projects.h"

namespace {

bool repeats_a_member(const std::string& text) {
  using nlohmann::json;
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  auto watch = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::object_start) keys.emplace_back();
    if (ev == json::parse_event_t::object_end) keys.pop_back();
    if (ev == json::parse_event_t::key && depth == 2 && keys.size() == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      if ((k == "path" || k == "name") && !keys.back().insert(k).second) repeated = true;
    }
    return true;
  };
  (void)json::parse(text, watch, false);  // only the callback's findings count
  return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto list = velmir::parse_projects(text);
  if (!list) return 0;
  if (repeats_a_member(text)) std::abort();
  auto again = velmir::parse_projects(velmir::render_projects(list.value()));
  if (!again || again.value() != list.value()) std::abort();
  return 0;
}
