#pragma once
// Choosing the interpreter the client finds: a fake home's .local/bin/python3 wrapper, which the search
// path puts before the inherited PATH. Shared by the Python environment tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/python/python.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir::test {

inline fs::path agent_fixture_dir() { return source_dir() / "tests/fixtures/agent"; }

// The real interpreter behind the test's own "python3" (a version manager's shim resolved), found
// before any test changes HOME.
inline fs::path find_real_python() {
  auto out = run_to_end(Command("python3").arg("-c").arg("import sys; print(sys.executable)"));
  if (!out || !out->success()) return {};
  std::string p = out->out;
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
  return p;
}

inline const fs::path& real_python() {
  static const fs::path p = find_real_python();
  return p;
}

// A folder searched before the fake home's .local/bin that holds a python3 (then a wrapper there is
// not the one the client runs, and the test cannot choose the interpreter).
inline std::optional<std::string> interpreter_ahead_of_home(const fs::path& home) {
  for (const auto& dir : python_search_path("", home, "")) {
    if (dir == (home / ".local/bin").string()) break;
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "python3", ec)) return dir;
  }
  return std::nullopt;
}

inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes home/.local/bin/python3 as a shell script with the given body.
inline void write_python_wrapper(const fs::path& home, const std::string& body) {
  const fs::path p = home / ".local/bin/python3";
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms(0755));
}

// The real interpreter with the stub dependencies importable; `before` runs first (a fake answer).
inline void use_real_python(const fs::path& home, const std::string& before = "") {
  write_python_wrapper(home, before + "PYTHONPATH=" + sh_quote((agent_fixture_dir() / "deps").string()) +
                                 "\nexport PYTHONPATH\nexec " + sh_quote(real_python().string()) + " \"$@\"\n");
}

// Makes the stand-in agent the source folder the client finds (<home>/velmir).
inline void link_agent(const fs::path& home) {
  fs::create_directory_symlink(agent_fixture_dir() / "velmir", home / "velmir");
}

#define SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home)                                          \
  do {                                                                                       \
    if (::velmir::test::real_python().empty()) GTEST_SKIP() << "no python3 on PATH";         \
    if (auto ahead = ::velmir::test::interpreter_ahead_of_home(home))                        \
      GTEST_SKIP() << "python3 in " << *ahead << " is found before the fake home's wrapper"; \
  } while (0)

}  // namespace velmir::test
