// A task child's output lines: what reaches the page is always one JSON value, an object keeps or gains
// the run's session, and no standard-error line is lost without being noise.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "commands/tasks/task_output.h"

namespace {

void check_stdout(const std::string& line, const std::string& session) {
  auto payload = velmir::stdout_line_event(line, session);
  if (!payload) return;
  if (!velmir::is_valid_utf8(*payload)) std::abort();
  auto v = nlohmann::json::parse(*payload, nullptr, false);
  if (v.is_discarded()) std::abort();
  if (v.is_object() && !session.empty() && !v.contains("session_id")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  check_stdout(text, "");
  check_stdout(text, "s-1");
  std::string trimmed;
  auto message = velmir::stderr_line_message(text, &trimmed);
  if (!message && !trimmed.empty() && !velmir::is_stderr_noise(trimmed)) std::abort();
  if (message) {
    auto v = nlohmann::json::parse(velmir::error_event(*message, "s-1"), nullptr, false);
    if (v.is_discarded() || v["type"] != "error") std::abort();
  }
  return 0;
}
