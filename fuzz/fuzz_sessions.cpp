// The agent's session files as the session commands read them: the index, one session's messages with
// any paging, and the current-session marker. Any content answers a value or an error, never a crash,
// and every answer serialises.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/util.h"
#include "base/text.h"
#include "commands/sessions.h"
#include "commands/sessions/session_record.h"
#include "core/logging.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path project() {
  static const fs::path dir = fuzz::work_folder("sessions", ".velmir/sessions");
  return dir;
}

void must_serialise(const velmir::CommandResult& r) {
  if (r) (void)velmir::answer_text(r.value());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmir::cmd_log().set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const fs::path dir = project() / ".velmir/sessions";
  fuzz::write_all(dir / "sessions_index.json", text);
  fuzz::write_all(dir / "s1.json", text);
  fuzz::write_all(project() / ".velmir/current_session.txt", text);

  auto list = velmir::get_session_list(project().string());
  must_serialise(list);
  // The list is streamed from the text: it must be what the whole index read into a tree gives.
  auto tree = nlohmann::json::parse(text, nullptr, false);
  const bool readable = velmir::is_valid_utf8(text) && velmir::json_nesting_within(text);
  if (list.ok() != (readable && !tree.is_discarded())) std::abort();
  if (list) {
    std::vector<nlohmann::ordered_json> records;
    if (tree.is_object())
      for (const auto& [id, entry] : tree.items()) records.push_back(velmir::session_record(id, entry));
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
      return a["lastActivity"].template get<std::string>() > b["lastActivity"].template get<std::string>();
    });
    if (velmir::answer_text(list.value()) != velmir::dump_json(nlohmann::ordered_json(records))) std::abort();
  }

  // Paging drawn from the input's first bytes, huge values included.
  const uint64_t offset = size > 0 ? (data[0] & 0x80 ? UINT64_MAX - data[0] : data[0] % 8) : 0;
  const uint64_t limit = size > 1 ? (data[1] & 0x80 ? UINT64_MAX : data[1] % 8) : 3;
  auto page = velmir::get_session_messages(project().string(), "s1", offset, limit);
  must_serialise(page);
  if (page && nlohmann::json::parse(velmir::answer_text(page.value()))["messages"].size() > limit) std::abort();
  must_serialise(velmir::get_session_messages(project().string(), "s1", std::nullopt, std::nullopt));
  must_serialise(velmir::get_current_session_id(project().string()));

  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    (void)velmir::ts_to_iso(&value);
    (void)velmir::dump_json(velmir::session_record("id", value));
  }
  return 0;
}
