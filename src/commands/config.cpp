/*
 * Reads and writes the agent's YAML configuration file for the page. get_config makes sure a user
 * file exists (copying the default owner-only), loads it, adds the default model entries it lacks,
 * and turns the tree into the view record; with no file at all it answers the built-in view.
 * set_config reads its arguments, refuses oversized or NUL-bearing texts, loads the existing tree
 * or starts empty, has apply_save write each given value into its section, writes the file
 * atomically and only then exports the LLM_* environment variables. An argument left out leaves
 * its key in the file as it was.
 */
#include "commands/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/json/util.h"
#include "base/text.h"
#include "base/yaml_tree.h"
#include "commands/config/config_view.h"
#include "core/arg_types.h"
#include "core/logging.h"
#include "runtime/environment.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

// The two prefixes tell an unreadable file from bad YAML in the message.
Result<YamlNode> load_config_tree(const fs::path& p) {
  auto text = read_file_text(p);
  if (!text) return make_error("Failed to read config: " + text.error());
  auto tree = parse_yaml(text.value());
  if (!tree) return make_error("Failed to parse config: " + tree.error());
  return tree;
}

// The user's copy of the default configuration will hold their keys: readable by its owner only from
// the start (the default's other bits kept).
bool copy_owner_only(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Masking with perms::all keeps only the nine read, write and execute bits of the default,
  // dropping set-id and sticky bits. Every failure returns false; get_config then decides by
  // whether the file exists.
  const fs::perms mode = fs::status(from, ec).permissions();
  if (ec) return false;
  // Bytes, not text, so the copy matches the default exactly.
  auto text = read_file_bytes(from);
  if (!text) return false;
  return replace_file_atomically(to, text.value(), static_cast<mode_t>(mode & fs::perms::all), true).ok();
}

// A key, password or secret anywhere in the tree, with a value.
bool holds_secret(const YamlNode& n) {
  // Searches every sequence item and every mapping value, so a secret nested at any depth counts.
  for (const auto& item : n.items)
    if (holds_secret(item)) return true;
  for (const auto& [k, v] : n.entries) {
    // A key that is not text reads as empty and never matches; matching ignores case.
    std::string name = yaml_text(&k).value_or("");
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "token" only at the end: max_tokens and token_budget are counts, github_token is a secret.
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    // For example api_key and GITHUB_TOKEN match, max_tokens and token_budget do not. Only a
    // non-empty scalar counts; a secret-named key holding a mapping is searched further on the
    // next line.
    const bool secret_name = name.ends_with("key") || name.ends_with("token") || has("secret") || has("password") ||
                             has("bearer") || has("credential");
    if (secret_name && v.type == YamlNode::Type::scalar && !v.text.empty()) return true;
    if (holds_secret(v)) return true;
  }
  return false;
}

// The section under key, appended empty when missing; nullptr when it holds anything but an untagged
// mapping, in which case writes into it are skipped.
YamlNode* section(YamlNode& parent, std::string_view key) {
  // A missing section is appended so the writes that follow create it.
  YamlNode* n = yaml_get(parent, key);
  if (!n) return &yaml_set(parent, key, YamlNode::mapping());
  return n->is_plain_mapping() ? n : nullptr;
}

// A nullopt argument writes nothing, so a key the page leaves out keeps the file's value; the
// three helpers below behave the same.
void set_text(YamlNode& m, std::string_view key, const std::optional<std::string>& v) {
  if (v) yaml_set(m, key, YamlNode::string(*v));
}
template <class Int>
void set_int(YamlNode& m, std::string_view key, const std::optional<Int>& v) {
  if (v) yaml_set(m, key, YamlNode::integer(*v));
}
void set_number(YamlNode& m, std::string_view key, const std::optional<double>& v) {
  if (v) yaml_set(m, key, YamlNode::number(*v));
}
void set_flag(YamlNode& m, std::string_view key, const std::optional<bool>& v) {
  if (v) yaml_set(m, key, YamlNode::flag(*v));
}

// Floats and strings read as absent; an unsigned value above the int64 maximum, such as 2^63,
// reads as absent rather than wrapping negative.
std::optional<int64_t> json_i64(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return it->get<int64_t>();
}

std::optional<std::string> json_text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Rebuilds model.models from the settings dialog's list; entries it leaves out are dropped, keys the
// client does not know inside a kept entry survive. A text that is not a JSON array changes nothing.
void rebuild_models(YamlNode& model, const std::string& models_json) {
  // Text rejected by json_nesting_within is ignored just like unparsable text; parsing without
  // exceptions yields a discarded value instead of throwing.
  if (!json_nesting_within(models_json)) return;
  nlohmann::json list = nlohmann::json::parse(models_json, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return;
  YamlNode old;
  // Copied first because fresh replaces the models mapping as a whole; a models value that is not
  // a mapping contributes nothing.
  if (const YamlNode* current = yaml_get(model, "models"); current && current->is_mapping()) old = *current;
  YamlNode fresh = YamlNode::mapping();
  for (const auto& el : list) {
    if (!el.is_object()) continue;
    auto key = json_text(el, "key");
    auto name = json_text(el, "name");
    // An element without a string key and name is skipped and so drops out of the file.
    if (!key || !name) continue;
    const YamlNode* previous = yaml_get(old, *key);
    // Starting from the old entry keeps its unknown keys, and fields absent or null in the element
    // keep their old values too: {"key":"a","name":"x"} renames a and keeps its api_key.
    YamlNode entry = previous && previous->is_mapping() ? *previous : YamlNode::mapping();
    set_text(entry, "name", name);
    set_int(entry, "context_window", json_i64(el, "contextWindow"));
    set_int(entry, "max_output_tokens", json_i64(el, "maxOutputTokens"));
    set_text(entry, "api_key", json_text(el, "apiKey"));
    set_text(entry, "base_url", json_text(el, "baseUrl"));
    set_text(entry, "gateway", json_text(el, "gateway"));
    yaml_set(fresh, *key, std::move(entry));
  }
  // Replacing the whole mapping is what drops entries the list leaves out.
  yaml_set(model, "models", std::move(fresh));
}

// The main model and the multimodal model's sections.
void apply_models(YamlNode& root, const SetConfigArgs& s) {
  if (YamlNode* m = section(root, "model")) {
    set_number(*m, "temperature", s.temperature);
    set_int(*m, "max_tokens", s.max_tokens);
    set_text(*m, "default_model", s.model_default);
    // Single-model mode writes api_key and name unconditionally, empty strings included. With a
    // list the top-level keys are removed, so model_settings no longer builds a "default" entry
    // from them.
    if (!s.models_json) {
      yaml_set(*m, "api_key", YamlNode::string(s.api_key));
      yaml_set(*m, "name", YamlNode::string(s.model));
      set_text(*m, "base_url", s.base_url);
      set_text(*m, "gateway", s.gateway);
    } else {
      rebuild_models(*m, *s.models_json);
      for (const char* key : {"api_key", "name", "base_url", "gateway"}) yaml_remove(*m, key);
    }
  }
  if (YamlNode* mm = section(root, "multimodal")) {
    set_flag(*mm, "enabled", s.mm_enabled);
    set_text(*mm, "default_model", s.mm_default);
    if (YamlNode* models = section(*mm, "models")) {
      // Without multimodalDefault the entry written is the key multimodal_settings falls back to,
      // not the file's current default_model.
      if (YamlNode* entry = section(*models, s.mm_default.value_or("moonshot_kimi_k2.5"))) {
        set_text(*entry, "api_key", s.mm_api_key);
        set_text(*entry, "name", s.mm_name);
        set_text(*entry, "base_url", s.mm_base_url);
        set_text(*entry, "gateway", s.mm_gateway);
      }
    }
  }
}

void apply_context(YamlNode& c, const SetConfigArgs& s) {
  // Example: 150000 writes cost_ceiling_tokens 150000 and compact_trigger_tokens 0; 0 or less
  // removes cost_ceiling_tokens, and context_settings then reads compact_trigger_tokens, 0.
  if (s.compact_trigger_tokens) {
    // The agent compacts on cost_ceiling_tokens; compact_trigger_tokens stays 0 so only one applies.
    yaml_set(c, "compact_trigger_tokens", YamlNode::integer(0));
    if (*s.compact_trigger_tokens < 1) yaml_remove(c, "cost_ceiling_tokens");
    else yaml_set(c, "cost_ceiling_tokens", YamlNode::integer(*s.compact_trigger_tokens));
  }
  set_int(c, "max_context_length", s.max_context_length);
  set_int(c, "compact_protect_first_rounds", s.compact_protect_first_rounds);
  set_int(c, "compact_protect_user_rounds", s.compact_protect_user_rounds);
  set_int(c, "compact_keep_rounds", s.compact_keep_rounds);
  set_number(c, "window_ratio", s.window_ratio);
  set_int(c, "headroom_tokens", s.headroom_tokens);
  set_number(c, "retain_ratio", s.retain_ratio);
  set_int(c, "retain_tokens", s.retain_tokens);
  set_text(c, "summary_mode", s.summary_mode);
  set_int(c, "summary_min_shadow_tokens", s.summary_min_shadow_tokens);
}

// Each block runs only when section() found or made an untagged mapping; a section holding
// anything else is left as it was, with no error.
void apply_save(YamlNode& root, const SetConfigArgs& s) {
  apply_models(root, s);
  if (YamlNode* a = section(root, "agent")) {
    set_int(*a, "max_react_iterations", s.max_react_iterations);
    set_int(*a, "max_sub_agent_iterations", s.max_sub_agent_iterations);
  }
  if (YamlNode* c = section(root, "context")) apply_context(*c, s);
  if (YamlNode* sf = section(root, "safety")) {
    set_text(*sf, "dangerous_command_action", s.dangerous_command_action);
    set_flag(*sf, "restrict_to_project", s.restrict_to_project);
  }
  if (YamlNode* t = section(root, "timeouts")) set_int(*t, "shell_command", s.shell_command_timeout);
  if (YamlNode* l = section(root, "limits")) set_int(*l, "max_retries", s.max_retries);
  if (YamlNode* t = section(root, "tools")) {
    set_flag(*t, "enable_web_search", s.enable_web_search);
    set_text(*t, "search_api_url", s.search_api_url);
    set_text(*t, "search_api_key", s.search_api_key);
    set_flag(*t, "enable_fallback_scrape", s.enable_fallback_scrape);
    set_text(*t, "tool_profile", s.tool_profile);
  }
  set_text(root, "language", s.language);
}

// Refuses, before anything is written, texts the process environment or the agent cannot take.
Status<> check_sizes(const SetConfigArgs& s) {
  // The process environment cannot hold a NUL; refuse before anything is written.
  const std::pair<const char*, const std::string*> env_values[] = {{"apiKey", &s.api_key},
                                                                   {"model", &s.model},
                                                                   {"baseUrl", s.base_url ? &*s.base_url : nullptr},
                                                                   {"gateway", s.gateway ? &*s.gateway : nullptr}};
  // The kernel refuses any environment entry over 128 KiB: such a value in LLM_* would make every
  // later child fail to start.
  constexpr size_t kMaxEnvironmentEntry = 128 * 1024 - 32;
  // kMaxEnvironmentEntry is 131072 - 32 = 131040 bytes, so a 131041-byte apiKey is refused; absent
  // optional values are null pointers and skipped.
  for (const auto& [key, value] : env_values) {
    if (value && value->find('\0') != std::string::npos)
      return make_error(std::string("Failed to save config: ") + key + " contains a NUL character");
    if (value && value->size() > kMaxEnvironmentEntry)
      return make_error(std::string("Failed to save config: ") + key + " is too long (more than 128 KiB)");
  }
  // Every other text is bounded the same way: the agent and every later get_config read them all.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"multimodalApiKey", &s.mm_api_key},   {"multimodalName", &s.mm_name},
      {"multimodalBaseUrl", &s.mm_base_url}, {"multimodalGateway", &s.mm_gateway},
      {"multimodalDefault", &s.mm_default},  {"modelDefault", &s.model_default},
      {"summaryMode", &s.summary_mode},      {"dangerousCommandAction", &s.dangerous_command_action},
      {"searchApiUrl", &s.search_api_url},   {"searchApiKey", &s.search_api_key},
      {"toolProfile", &s.tool_profile},      {"language", &s.language}};
  // These texts never reach the environment, so only their length is checked, not NULs; the model
  // list may be eight times as long, 1048320 bytes.
  for (const auto& [key, value] : texts)
    if (*value && (*value)->size() > kMaxEnvironmentEntry)
      return make_error(std::string("Failed to save config: ") + key + " is too long (more than 128 KiB)");
  // The model list holds several entries, each with its own texts.
  if (s.models_json && s.models_json->size() > 8 * kMaxEnvironmentEntry)
    return make_error("Failed to save config: modelModelsJson is too long (more than 1 MiB)");
  return ok_status();
}

}  // namespace

CommandResult get_config(const AppState& state) {
  cmd_log().info("Getting config from {}", quoted_form(state.config_path));
  if (!path_exists(state.config_path)) {
    // The default sits in the source path as velmir_config.yaml; when it is missing too, nothing
    // is created.
    const fs::path default_copy = detect_velmir_source_path() / "velmir_config.yaml";
    if (path_exists(default_copy)) {
      std::error_code ec;
      // A failure here is ignored: the copy then fails and the existence check below decides.
      create_private_dirs(state.config_path.parent_path(), ec);
      if (copy_owner_only(default_copy, state.config_path))
        cmd_log().info("Recreated config from default: {}", quoted_form(state.config_path));
    }
    // When no file could be made, the built-in view answers and nothing is written.
    if (!path_exists(state.config_path)) return builtin_config_view();
  }

  auto tree = load_config_tree(state.config_path);
  // A file that exists but cannot be read or parsed is an error, not a reason to fall back to
  // defaults.
  if (!tree) return make_error(tree.error());

  const fs::path default_copy = detect_velmir_source_path() / "velmir_config.yaml";
  // The default is read again on every call and skipped silently when unreadable or unparsable;
  // the merge only adds missing model entries to the in-memory tree, never to the file.
  if (path_exists(default_copy)) {
    auto text = read_file_text(default_copy);
    if (text)
      if (auto defaults = parse_yaml(text.value())) merge_default_model_sections(tree.value(), defaults.value());
  }
  return config_view_from_tree(tree.value());
}

CommandResult set_config(const AppState& state, const nlohmann::json& args) {
  auto read = read_fields(Args("set_config", args), set_config_args());
  if (!read) return make_error(read.error());
  const SetConfigArgs& s = read.value();

  cmd_log().info("Setting config");
  // Sizes are refused before the file is read, so a refused save changes nothing.
  if (auto fits = check_sizes(s); !fits) return make_error(fits.error());

  YamlNode root = YamlNode::mapping();
  // A missing file starts from an empty mapping rather than failing.
  if (path_exists(state.config_path)) {
    auto tree = load_config_tree(state.config_path);
    if (!tree) return make_error(tree.error());
    root = std::move(tree.value());
  }
  // An empty file parses as an untagged null and becomes a mapping; a tagged null, a sequence or a
  // scalar at the top level is refused.
  if (root.type == YamlNode::Type::null && root.tag.empty()) root = YamlNode::mapping();
  if (!root.is_mapping()) return make_error("Failed to parse config: the top level is not a mapping");

  apply_save(root, s);

  auto text = write_yaml(root);
  if (!text) return make_error("Failed to serialize config: " + text.error());
  // The file holds API keys: a new one is readable by its owner only, and so is an old one once a key
  // in it has a value.
  if (auto written = replace_file_atomically(state.config_path, text.value(), 0600, holds_secret(root)); !written)
    return make_error("Failed to write config: " + written.error());

  // The environment changes only after the file is written, so a failed save leaves the process's
  // LLM_* values as they were; an absent baseUrl or gateway keeps its earlier value.
  set_environment_variable("LLM_API_KEY", s.api_key);
  set_environment_variable("LLM_MODEL_NAME", s.model);
  if (s.base_url) set_environment_variable("LLM_API_URL", *s.base_url);
  if (s.gateway) set_environment_variable("LLM_GATEWAY", *s.gateway);
  cmd_log().info("Config saved successfully");
  // Success answers JSON null.
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmir
