#include "commands/python/script_template.h"

namespace velmir {

std::string fill_script_template(std::string_view script, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(script.size());
  size_t i = 0;
  while (i < script.size()) {
    size_t open = script.find("__", i);
    if (open == std::string_view::npos) break;
    size_t close = script.find("__", open + 2);
    if (close == std::string_view::npos) break;
    auto it = values.find(std::string(script.substr(open + 2, close - open - 2)));
    if (it == values.end()) {
      // Not ours (a dunder name such as __file__): keep the first underscore pair and go on after it.
      out.append(script.substr(i, open + 2 - i));
      i = open + 2;
      continue;
    }
    out.append(script.substr(i, open - i));
    out += it->second;
    i = close + 2;
  }
  out.append(script.substr(i));
  return out;
}

}  // namespace velmir
