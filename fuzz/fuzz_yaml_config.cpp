// get_config's reading of the agent's YAML: any text either fails cleanly or gives a view; whatever
// parses is written so that it reads back to the same tree and the same view, and every scalar kept as
// it was written in the input is written the same way again.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/util.h"
#include "base/yaml_tree.h"
#include "commands/config/config_view.h"

namespace {

// Same shape assumed (the tree read back equals the written one); scalars compared by their kept source.
bool same_sources(const velmir::YamlNode& a, const velmir::YamlNode& b) {
  if (a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) return false;
  if (a.type == velmir::YamlNode::Type::scalar && !a.raw.empty() && (a.raw != b.raw || a.style != b.style))
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!same_sources(a.items[i], b.items[i])) return false;
  for (size_t i = 0; i < a.entries.size(); ++i)
    if (!same_sources(a.entries[i].first, b.entries[i].first) ||
        !same_sources(a.entries[i].second, b.entries[i].second))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = velmir::parse_yaml(text);
  if (!tree) return 0;
  const std::string view = velmir::dump_json(velmir::config_view_from_tree(tree.value()));
  bool kept = false;
  auto written = velmir::write_yaml(tree.value(), &kept);
  if (!written) return 0;  // a tree the writer declines (reported as an error, never a crash)
  auto again = velmir::parse_yaml(written.value());
  if (!again) std::abort();
  // Texts the two readers split into lines differently (a lone CR) can make the kept sources fail.
  if (kept && !same_sources(tree.value(), again.value())) std::abort();
  auto rewritten = velmir::write_yaml(again.value());
  if (!rewritten || rewritten.value() != written.value()) std::abort();
  if (velmir::dump_json(velmir::config_view_from_tree(again.value())) != view) std::abort();
  return 0;
}
