// Every reader of a file under a project folder or the data folder, fed a file nested far deeper than
// any real one and a file past the reader's size bound: each answers its error (or, for a listing, leaves
// the file out) instead of building the file's tree, and the file is left as it was. A new reader of
// such a file belongs in this table.
#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A sparse file one byte past the bound: refused by its size, never read.
void write_oversized(const fs::path& p, uint64_t bound) {
  test::write_file(p, "");
  fs::resize_file(p, bound + 1);
}

struct Reader {
  const char* what;
  std::string file;  // relative to the project ("project/...") or the data folder ("data/...")
  std::string deep;  // "" when the reader takes no nested format
  uint64_t bound;
  std::function<json(const std::string& project)> args;
  const char* command;
  // Given the answer: empty when it is the refusal expected, else what was wrong.
  std::function<std::string(const CommandResult&, bool deep)> judge;
};

// An error that begins with the reader's own words for a file it cannot parse or read, and names the
// reason.
auto error_with(std::string parse_prefix, std::string read_prefix) {
  return [=](const CommandResult& r, bool deep) -> std::string {
    if (r) return "answered " + r.value().dump().substr(0, 200);
    const std::string& prefix = deep ? parse_prefix : read_prefix;
    const std::string reason = deep ? "nest" : "file is too large";
    if (!r.error().starts_with(prefix) || r.error().find(reason) == std::string::npos) return r.error();
    return "";
  };
}

// A listing that leaves the file out.
auto left_out(std::function<bool(const json&)> listed) {
  return [listed](const CommandResult& r, bool) -> std::string {
    if (!r) return r.error();
    return listed(r.value()) ? "listed " + r.value().dump().substr(0, 200) : "";
  };
}

TEST(FaultHostileFilesTest, EveryReaderRefusesDeepNestingAndOversizedFiles) {
  const std::string deep_json = nested_arrays(100000);
  const std::string deep_yaml = "model: " + deep_json + "\n";
  auto project_arg = [](const std::string& p) { return json{{"projectPath", p}}; };
  auto job_arg = [](const std::string& p) { return json{{"projectPath", p}, {"jobId", "j"}}; };
  const Reader readers[] = {
      {"session index", "project/.velmir/sessions/sessions_index.json", "{\"s\": " + deep_json + "}", kReadLimit,
       project_arg, "get_session_list", error_with("Failed to parse sessions: ", "Failed to read sessions: ")},
      {"session index, nested root", "project/.velmir/sessions/sessions_index.json", deep_json, kReadLimit, project_arg,
       "get_session_list", error_with("Failed to parse sessions: ", "Failed to read sessions: ")},
      {"session messages", "project/.velmir/sessions/s.json", "{\"messages\": [" + deep_json + "]}", kLargeReadLimit,
       [](const std::string& p) {
         return json{{"projectPath", p}, {"sessionId", "s"}};
       },
       "get_session_messages", error_with("Failed to parse session: ", "Failed to read session: ")},
      {"current session marker", "project/.velmir/current_session.txt", "", kReadLimit, project_arg,
       "get_current_session_id", error_with("", "Failed to read current session: ")},
      {"job record, listed", "project/.velmir/jobs/j.json", "{\"status\": " + deep_json + "}", kReadLimit, project_arg,
       "list_jobs", left_out([](const json& list) { return !list.empty(); })},
      {"job record, log", "project/.velmir/jobs/j.json", "{\"log_path\": " + deep_json + "}", kReadLimit, job_arg,
       "read_job_log", error_with("invalid job metadata: ", "job not found: ")},
      {"job record, kill", "project/.velmir/jobs/j.json", "{\"pid\": " + deep_json + "}", kReadLimit, job_arg,
       "kill_job", error_with("invalid job metadata: ", "job not found: ")},
      {"recent projects", "data/recent_projects.json", deep_json, kReadLimit,
       [](const std::string&) { return json::object(); }, "get_recent_projects",
       error_with("Failed to parse projects: ", "Failed to read projects: ")},
      {"configuration, read", "data/velmir_config.yaml", deep_yaml, kReadLimit,
       [](const std::string&) { return json::object(); }, "get_config",
       error_with("Failed to parse config: ", "Failed to read config: ")},
      {"configuration, save", "data/velmir_config.yaml", deep_yaml, kReadLimit,
       [](const std::string&) {
         return json{{"apiKey", "k"}, {"model", "m"}};
       },
       "set_config", error_with("Failed to parse config: ", "Failed to read config: ")},
      {"skill", "data/skills/big/SKILL.md", "", kReadLimit, [](const std::string&) { return json::object(); },
       "list_user_skills", left_out([](const json& list) { return !list.empty(); })},
  };
  for (const auto& reader : readers) {
    for (bool deep : {true, false}) {
      if (deep && reader.deep.empty()) continue;
      test::FakeHome home;
      test::TempDir project;
      const bool in_project = reader.file.starts_with("project/");
      const fs::path file = (in_project ? project.path() : home.data_dir()) /
                            reader.file.substr(reader.file.find('/') + 1);
      if (deep) {
        test::write_file(file, reader.deep);
      } else {
        write_oversized(file, reader.bound);
      }
      const auto size_before = fs::file_size(file);
      const std::string content_before = deep ? reader.deep : "";

      auto answer = test::invoke(reader.command, reader.args(project.path().string()));
      EXPECT_EQ(reader.judge(answer, deep), "") << reader.what << (deep ? ", deeply nested" : ", oversized");
      EXPECT_EQ(fs::file_size(file), size_before) << reader.what;
      if (deep) {
        EXPECT_EQ(test::read_file(file), content_before) << reader.what;
      }
    }
  }
}

}  // namespace
}  // namespace velmir
