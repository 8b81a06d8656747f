/*
 * Builds the record get_config answers from a parsed YAML tree, and merges default model entries
 * into a user tree. Each section reader takes a possibly null pointer to its section; a missing
 * section, a non-mapping value or a key of the wrong type all yield the reader's default, so the
 * view always carries every field. mapping_at, at and the *_or helpers pass null through, which
 * lets lookups chain without checks. builtin_config_view gives the same shape when no file exists.
 */
#include "commands/config/config_view.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/external_addresses.h"

namespace velmir {
namespace {

using OrderedJson = nlohmann::ordered_json;

// One model as the page lists it; the two windows stay optional and show as null when unset.
struct ModelEntry {
  std::string key, name, api_key, base_url, gateway;
  std::optional<int64_t> context_window, max_output_tokens;
};

OrderedJson optional_int(const std::optional<int64_t>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

OrderedJson entry_json(const ModelEntry& e) {
  return OrderedJson{{"key", e.key},
                     {"name", e.name},
                     {"apiKey", e.api_key},
                     {"baseUrl", e.base_url},
                     {"gateway", e.gateway},
                     {"contextWindow", optional_int(e.context_window)},
                     {"maxOutputTokens", optional_int(e.max_output_tokens)}};
}

OrderedJson entries_json(const std::vector<ModelEntry>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : list) out.push_back(entry_json(e));
  return out;
}

// A section (or any value looked up by key) only when it is a mapping.
const YamlNode* mapping_at(const YamlNode* parent, std::string_view key) {
  if (!parent) return nullptr;
  const YamlNode* n = yaml_get(*parent, key);
  return n && n->is_mapping() ? n : nullptr;
}

const YamlNode* at(const YamlNode* parent, std::string_view key) { return parent ? yaml_get(*parent, key) : nullptr; }

std::string text_or(const YamlNode* parent, std::string_view key, std::string_view fallback) {
  return yaml_text(at(parent, key)).value_or(std::string(fallback));
}
int64_t i64_or(const YamlNode* parent, std::string_view key, int64_t fallback) {
  return yaml_i64(at(parent, key)).value_or(fallback);
}
// Values beyond 32 bits cannot be shown in the record: they read as missing.
int32_t i32_or(const YamlNode* parent, std::string_view key, int32_t fallback) {
  auto v = yaml_i64(at(parent, key));
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(*v);
}
// NaN and infinities become null, since JSON has no number for them.
OrderedJson number_or(const YamlNode* parent, std::string_view key, double fallback) {
  double v = yaml_number(at(parent, key)).value_or(fallback);
  return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr);
}
bool flag_or(const YamlNode* parent, std::string_view key, bool fallback) {
  return yaml_flag(at(parent, key)).value_or(fallback);
}

// Skips keys that are not text and values that are not mappings; a missing name reads as the key
// and a missing gateway as "openai".
std::vector<ModelEntry> read_model_list(const YamlNode* section) {
  std::vector<ModelEntry> list;
  const YamlNode* models = mapping_at(section, "models");
  if (!models) return list;
  for (const auto& [k, v] : models->entries) {
    auto key = yaml_text(&k);
    if (!key || !v.is_mapping()) continue;
    list.push_back({*key, text_or(&v, "name", *key), text_or(&v, "api_key", ""), text_or(&v, "base_url", ""),
                    text_or(&v, "gateway", "openai"), yaml_i64(at(&v, "context_window")),
                    yaml_i64(at(&v, "max_output_tokens"))});
  }
  return list;
}

// The selected entry is the first whose key equals default_model, else whose name does. Failing
// both: with no top-level name the first entry is taken; with one, the entry of that name, or else
// the top-level keys become an appended entry keyed "default" that also appears in models.
// Example: default_model "gpt", keys a and b with other names, top-level name "x" matching none:
// "default" is appended and chosen.
OrderedJson model_settings(const YamlNode* model) {
  const std::string wanted = text_or(model, "default_model", "deepseek_chat");
  std::vector<ModelEntry> list = read_model_list(model);

  std::optional<ModelEntry> fallback;
  if (auto name = yaml_text(at(model, "name")))
    fallback = ModelEntry{"default",
                          *name,
                          text_or(model, "api_key", ""),
                          text_or(model, "base_url", kMainProviderEndpoint),
                          text_or(model, "gateway", "openai"),
                          yaml_i64(at(model, "context_window")),
                          yaml_i64(at(model, "max_output_tokens"))};

  auto find = [&](auto pred) -> std::optional<size_t> {
    for (size_t i = 0; i < list.size(); ++i)
      if (pred(list[i])) return i;
    return std::nullopt;
  };
  std::optional<size_t> selected = find([&](const ModelEntry& e) { return e.key == wanted; });
  if (!selected) selected = find([&](const ModelEntry& e) { return e.name == wanted; });
  if (!selected) {
    if (!fallback) {
      if (!list.empty()) selected = 0;
    } else {
      selected = find([&](const ModelEntry& e) { return e.name == fallback->name; });
      if (!selected) {
        list.push_back(*fallback);
        selected = list.size() - 1;
      }
    }
  }

  // Used only when nothing is selected, an empty list with no top-level name; it keeps the wanted
  // key as defaultModel.
  ModelEntry chosen{wanted, "deepseek-chat", "", std::string(kMainProviderEndpoint), "openai", {}, {}};
  if (selected) chosen = list[*selected];
  // defaultModel is the chosen entry's key, which differs from default_model after a name match or
  // fallback; temperature and maxTokens come from the section, not the entry.
  return OrderedJson{{"name", chosen.name},
                     {"apiKey", chosen.api_key},
                     {"baseUrl", chosen.base_url},
                     {"temperature", number_or(model, "temperature", 0.1)},
                     {"maxTokens", i32_or(model, "max_tokens", 32000)},
                     {"gateway", chosen.gateway},
                     {"multimodal", flag_or(model, "multimodal", false)},
                     {"defaultModel", chosen.key},
                     {"models", entries_json(list)}};
}

// The entry is found by key only, with no name match or fallback; its fields take defaults when it
// is absent.
OrderedJson multimodal_settings(const YamlNode* mm) {
  const std::string wanted = text_or(mm, "default_model", "moonshot_kimi_k2.5");
  const YamlNode* entry = mapping_at(mapping_at(mm, "models"), wanted);
  return OrderedJson{{"name", text_or(entry, "name", "kimi-k2.5")},
                     {"apiKey", text_or(entry, "api_key", "")},
                     {"baseUrl", text_or(entry, "base_url", kMultimodalProviderEndpoint)},
                     {"gateway", text_or(entry, "gateway", "openai")},
                     {"enabled", flag_or(mm, "enabled", true)},
                     {"defaultModel", wanted},
                     {"models", entries_json(read_model_list(mm))}};
}

OrderedJson context_settings(const YamlNode* c) {
  // cost_ceiling_tokens wins over compact_trigger_tokens, matching how set_config stores the
  // value; neither gives 0.
  auto trigger = yaml_i64(at(c, "cost_ceiling_tokens"));
  if (!trigger) trigger = yaml_i64(at(c, "compact_trigger_tokens"));
  return OrderedJson{{"compactTriggerTokens", trigger.value_or(0)},
                     {"maxContextLength", i64_or(c, "max_context_length", 1000000)},
                     {"compactProtectFirstRounds", i32_or(c, "compact_protect_first_rounds", 1)},
                     {"compactProtectUserRounds", i32_or(c, "compact_protect_user_rounds", 2)},
                     {"compactKeepRounds", i32_or(c, "compact_keep_rounds", 10)},
                     {"windowRatio", number_or(c, "window_ratio", 0.8)},
                     {"headroomTokens", i64_or(c, "headroom_tokens", 65536)},
                     {"retainRatio", number_or(c, "retain_ratio", 0.16)},
                     {"retainTokens", optional_int(yaml_i64(at(c, "retain_tokens")))},
                     {"summaryMode", text_or(c, "summary_mode", "adaptive")},
                     {"summaryMinShadowTokens", i64_or(c, "summary_min_shadow_tokens", 30000)}};
}

// The shell timeout's default comes from the caller: 100 for a file, 30 for the built-in view.
OrderedJson tools_settings(const YamlNode* root, int32_t default_shell_timeout) {
  const YamlNode* tools = mapping_at(root, "tools");
  return OrderedJson{
      {"shellCommandTimeout", i32_or(mapping_at(root, "timeouts"), "shell_command", default_shell_timeout)},
      {"maxRetries", i32_or(mapping_at(root, "limits"), "max_retries", 3)},
      {"enableWebSearch", flag_or(tools, "enable_web_search", true)},
      {"searchApiUrl", text_or(tools, "search_api_url", "")},
      {"searchApiKey", text_or(tools, "search_api_key", "")},
      {"enableFallbackScrape", flag_or(tools, "enable_fallback_scrape", true)},
      {"toolProfile", text_or(tools, "tool_profile", "auto")}};
}

OrderedJson agent_settings(const YamlNode* a) {
  return OrderedJson{{"maxReactIterations", i32_or(a, "max_react_iterations", 300)},
                     {"maxSubAgentIterations", i32_or(a, "max_sub_agent_iterations", 100)}};
}

OrderedJson safety_settings(const YamlNode* s) {
  return OrderedJson{{"dangerousCommandAction", text_or(s, "dangerous_command_action", "reject")},
                     {"restrictToProject", flag_or(s, "restrict_to_project", true)}};
}

// Makes parent[key] a mapping in place (or appends one) and returns it.
YamlNode& ensure_mapping(YamlNode& parent, std::string_view key) {
  YamlNode* n = yaml_get(parent, key);
  if (n && n->is_mapping()) return *n;
  return yaml_set(parent, key, YamlNode::mapping());
}

}  // namespace

OrderedJson config_view_from_tree(const YamlNode& root) {
  // A top level that is not a mapping reads as empty, giving every default.
  const YamlNode* top = root.is_mapping() ? &root : nullptr;
  return OrderedJson{{"model", model_settings(mapping_at(top, "model"))},
                     {"multimodal", multimodal_settings(mapping_at(top, "multimodal"))},
                     {"agent", agent_settings(mapping_at(top, "agent"))},
                     {"context", context_settings(mapping_at(top, "context"))},
                     {"safety", safety_settings(mapping_at(top, "safety"))},
                     {"tools", tools_settings(top, 100)},
                     {"language", text_or(top, "language", "en")}};
}

// The model section is spelled out because model_settings(nullptr) would list no models; this one
// lists a single built-in entry.
OrderedJson builtin_config_view() {
  const std::string endpoint(kMainProviderEndpoint);
  ModelEntry deepseek{"deepseek_chat", "deepseek-chat", "", endpoint, "openai", 1000000, 32000};
  return OrderedJson{{"model", OrderedJson{{"name", "deepseek-chat"},
                                           {"apiKey", ""},
                                           {"baseUrl", endpoint},
                                           {"temperature", 0.1},
                                           {"maxTokens", 32000},
                                           {"gateway", "openai"},
                                           {"multimodal", false},
                                           {"defaultModel", "deepseek_chat"},
                                           {"models", entries_json({deepseek})}}},
                     {"multimodal", multimodal_settings(nullptr)},
                     {"agent", agent_settings(nullptr)},
                     {"context", context_settings(nullptr)},
                     {"safety", safety_settings(nullptr)},
                     {"tools", tools_settings(nullptr, 30)},
                     {"language", "en"}};
}

// Adds each default entry whose key the user's section lacks; entries the user already has stay
// unchanged even when their fields differ. Keys match by kind and text. A user root or section
// that is not a mapping is replaced by one; nothing changes when the defaults hold no models.
void merge_default_models(YamlNode& user, const YamlNode& defaults, std::string_view section) {
  if (!defaults.is_mapping()) return;
  const YamlNode* default_section = yaml_get(defaults, section);
  if (!default_section || !default_section->is_mapping()) return;
  const YamlNode* default_models = yaml_get(*default_section, "models");
  if (!default_models || !default_models->is_mapping() || default_models->entries.empty()) return;

  if (!user.is_mapping()) user = YamlNode::mapping();
  YamlNode& models = ensure_mapping(ensure_mapping(user, section), "models");
  for (const auto& [k, v] : default_models->entries) {
    bool present = false;
    for (const auto& existing : models.entries)
      if (yaml_kind(existing.first) == yaml_kind(k) && existing.first.text == k.text) present = true;
    if (!present) models.entries.emplace_back(k, v);
  }
}

// Main section first, then multimodal.
void merge_default_model_sections(YamlNode& user, const YamlNode& defaults) {
  merge_default_models(user, defaults, "model");
  merge_default_models(user, defaults, "multimodal");
}

}  // namespace velmir
