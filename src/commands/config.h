/*
 * Declares the two configuration commands and set_config's argument record, whose field table maps
 * each camelCase JSON name to a member and fixes the reading order that the command table also
 * states.
 */
#pragma once
// The agent's configuration file: get_config and set_config.
#include <nlohmann/json.hpp>

#include <span>

#include "core/app_state.h"
#include "core/arg_types.h"
#include "core/services.h"

namespace velmir {

// set_config's arguments, read in this order.
struct SetConfigArgs {
  // The only two plain strings, written to model.api_key and model.name whenever no model list is
  // given and exported to the environment on every save; every other member is optional and, when
  // absent, leaves its key in the file untouched.
  std::string api_key, model;
  std::optional<std::string> base_url;
  std::optional<double> temperature;
  std::optional<std::string> gateway;
  std::optional<int32_t> max_tokens;
  // Written into multimodal.models under mm_default, or under the built-in default key when
  // mm_default is absent.
  std::optional<std::string> mm_api_key, mm_name, mm_base_url, mm_gateway;
  std::optional<bool> mm_enabled;
  // models_json is the text of the settings dialog's model list; its presence switches set_config
  // from the single-model keys to rebuilding model.models.
  std::optional<std::string> mm_default, model_default, models_json;
  // compact_trigger_tokens is saved as context.cost_ceiling_tokens, not under its own name.
  std::optional<int32_t> max_react_iterations, max_sub_agent_iterations, compact_trigger_tokens, max_context_length,
      compact_protect_first_rounds, compact_protect_user_rounds, compact_keep_rounds;
  std::optional<double> window_ratio;
  std::optional<int64_t> headroom_tokens;
  std::optional<double> retain_ratio;
  std::optional<int64_t> retain_tokens;
  std::optional<std::string> summary_mode;
  std::optional<int64_t> summary_min_shadow_tokens;
  std::optional<std::string> dangerous_command_action;
  std::optional<bool> restrict_to_project;
  std::optional<int32_t> shell_command_timeout, max_retries;
  std::optional<bool> enable_web_search;
  std::optional<std::string> search_api_url, search_api_key;
  std::optional<bool> enable_fallback_scrape;
  std::optional<std::string> tool_profile, language;
};

// The declaration of set_config's arguments: the command table states it, set_config reads by it.
inline std::span<const Field<SetConfigArgs>> set_config_args() {
  // A function-local static array, so the returned span stays valid after the call; a new member
  // needs a row here, at the position it is to be read.
  static const Field<SetConfigArgs> kFields[] = {
      {"apiKey", &SetConfigArgs::api_key},
      {"model", &SetConfigArgs::model},
      {"baseUrl", &SetConfigArgs::base_url},
      {"temperature", &SetConfigArgs::temperature},
      {"gateway", &SetConfigArgs::gateway},
      {"maxTokens", &SetConfigArgs::max_tokens},
      {"multimodalApiKey", &SetConfigArgs::mm_api_key},
      {"multimodalName", &SetConfigArgs::mm_name},
      {"multimodalBaseUrl", &SetConfigArgs::mm_base_url},
      {"multimodalGateway", &SetConfigArgs::mm_gateway},
      {"multimodalEnabled", &SetConfigArgs::mm_enabled},
      {"multimodalDefault", &SetConfigArgs::mm_default},
      {"modelDefault", &SetConfigArgs::model_default},
      {"modelModelsJson", &SetConfigArgs::models_json},
      {"maxReactIterations", &SetConfigArgs::max_react_iterations},
      {"maxSubAgentIterations", &SetConfigArgs::max_sub_agent_iterations},
      {"compactTriggerTokens", &SetConfigArgs::compact_trigger_tokens},
      {"maxContextLength", &SetConfigArgs::max_context_length},
      {"compactProtectFirstRounds", &SetConfigArgs::compact_protect_first_rounds},
      {"compactProtectUserRounds", &SetConfigArgs::compact_protect_user_rounds},
      {"compactKeepRounds", &SetConfigArgs::compact_keep_rounds},
      {"windowRatio", &SetConfigArgs::window_ratio},
      {"headroomTokens", &SetConfigArgs::headroom_tokens},
      {"retainRatio", &SetConfigArgs::retain_ratio},
      {"retainTokens", &SetConfigArgs::retain_tokens},
      {"summaryMode", &SetConfigArgs::summary_mode},
      {"summaryMinShadowTokens", &SetConfigArgs::summary_min_shadow_tokens},
      {"dangerousCommandAction", &SetConfigArgs::dangerous_command_action},
      {"restrictToProject", &SetConfigArgs::restrict_to_project},
      {"shellCommandTimeout", &SetConfigArgs::shell_command_timeout},
      {"maxRetries", &SetConfigArgs::max_retries},
      {"enableWebSearch", &SetConfigArgs::enable_web_search},
      {"searchApiUrl", &SetConfigArgs::search_api_url},
      {"searchApiKey", &SetConfigArgs::search_api_key},
      {"enableFallbackScrape", &SetConfigArgs::enable_fallback_scrape},
      {"toolProfile", &SetConfigArgs::tool_profile},
      {"language", &SetConfigArgs::language}};
  return kFields;
}

// Answers the view from the user file, recreated from the default when missing, or the built-in
// view when neither exists.
CommandResult get_config(const AppState& state);
// Reads its arguments by set_config_args() (errors in the command bridge's wording), then saves.
CommandResult set_config(const AppState& state, const nlohmann::json& args);

}  // namespace velmir
