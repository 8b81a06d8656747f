// The fast writer of standard-output events against the tree path it stands in for: for every line, the
// same payload bytes (or the same skip), with and without a session and a run tag; and the bare writer either
// refuses a text or gives exactly nlohmann::json's parse and dump.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/canonical_writer.h"
#include "base/json/util.h"
#include "commands/tasks/task_output.h"

namespace {

void same_event(const std::string& line, const std::string& session, const std::string& run_tag = {}) {
  velmir::StdoutEvents fast(session, run_tag);
  auto got = fast.event(line);
  auto expected = velmir::stdout_line_event_via_tree(line, session, run_tag);
  if (got != expected) std::abort();
  // "complete" never comes from a printed line, and one of the client's other types reaches the page
  // only with its tag removed.
  if (!got) return;
  auto value = nlohmann::json::parse(*got);
  if (!value.is_object()) return;
  const auto type = value.value("type", nlohmann::json());
  if (type == "complete") std::abort();
  for (const char* client : {"done", "error", "session_created", "session_switched"})
    if (type == client && value.contains("run_tag")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  same_event(text, "");
  same_event(text, "s-1");
  same_event(text, "s-1", "t");
  velmir::CanonicalJson writer;
  std::string out = "x";
  if (writer.write(text, out, "session_id", "\"s\"")) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) std::abort();
    // The member given replaces one of the same key: a printed line never keeps its own session.
    if (value.is_object()) value["session_id"] = "s";
    if (out != "x" + velmir::dump_json(value)) std::abort();
  } else if (out != "x") {
    std::abort();
  }
  return 0;
}
