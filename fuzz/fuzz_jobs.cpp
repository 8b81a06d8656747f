// Job records as list_jobs and read_job_log read them. Whatever a record holds, listing never fails,
// and a record the client rewrites stays one JSON object that keeps every key it had.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json/util.h"
#include "commands/jobs.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path project() {
  static const fs::path dir = [] {
    fs::path p = fuzz::work_folder("jobs", ".velmir/jobs");
    fuzz::write_all(p / "job.log", "log line\n");
    return p;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto before = nlohmann::json::parse(text, nullptr, false);
  // A "running" record with a pid makes list_jobs start `kill -0`, which only probes.
  const fs::path file = project() / ".velmir/jobs/j1.json";
  fuzz::write_all(file, text);

  auto list = velmir::list_jobs(project().string());
  if (!list || !list.value().is_array()) std::abort();
  (void)velmir::dump_json(list.value());

  const std::string after_text = fuzz::read_all(file);
  if (after_text != text) {
    // Rewritten: only a running record whose process is gone is.
    auto after = nlohmann::json::parse(after_text, nullptr, false);
    if (after.is_discarded() || !after.is_object() || after["status"] != "interrupted") std::abort();
    if (before.is_object())
      for (auto& [key, value] : before.items())
        if (key != "status" && key != "finished_at" && after[key] != value) std::abort();
  }
  auto log = velmir::read_job_log(project().string(), "j1");
  if (log) (void)velmir::dump_json(log.value());
  return 0;
}
