// Pure parts of the Python environment: version verdict, hints, the interpreter search path, the key
// check's verdict and template filling.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json/util.h"
#include "commands/environment.h"
#include "commands/python/python.h"
#include "commands/python/script_template.h"
#include "support/test_support.h"

namespace velmir {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(ParsePythonVersion, Verdicts) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t major, minor, patch;
  };
  // Parsing and acceptance are separate: "Python 2.7.18" and "Python 3.9.6" parse fully and are
  // still refused, while 3.10 and 4.0 pass. "Python 3" and lower-case "python" yield no numbers at
  // all. An unreadable or oversized piece is skipped and later pieces move up, so
  // "3.99999999999.1" reads as 3.1.0.
  const Case cases[] = {
      {"Python 3.12.1", true, 3, 12, 1},
      {"Python 3.9.6", false, 3, 9, 6},
      {"3.10", true, 3, 10, 0},
      {"Python 4.0", true, 4, 0, 0},
      {"Python 3", false, 0, 0, 0},
      {"Python 3.10.0rc1", true, 3, 10, 0},
      {"Python 3..10", true, 3, 10, 0},
      {"python 3.11", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"Python  3.11", false, 0, 0, 0},            // two blanks: the run starts at a blank
      {"Python 3.99999999999.1", false, 3, 1, 0},  // a piece beyond 32 bits is dropped
      {"Python 2.7.18", false, 2, 7, 18},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels every failure in this iteration with the input text.
    SCOPED_TRACE(c.text);
    PythonVersion v = parse_python_version(c.text);
    EXPECT_EQ(v.accepted, c.accepted);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
  }
}

TEST(InstallHint, FirstProblemDecides) {
  // Across these cases the second flag gates the version message, the third says whether pip is
  // considered, and the fourth whether pip was found. The first problem found is the only one
  // reported.
  EXPECT_EQ(install_hint({false, ""}, false, true, false),
            "推荐安装 Python 3.10+\nsudo apt install python3 python3-pip 或 https://www.python.org/downloads/");
  EXPECT_EQ(install_hint({true, "Python 3.9.6"}, false, true, false),
            "Python 版本过低：Python 3.9.6，需要 Python 3.10+");
  // An empty version text is inserted as is, leaving nothing before the full-width comma.
  EXPECT_EQ(install_hint({true, ""}, false, true, true), "Python 版本过低：，需要 Python 3.10+");
  EXPECT_EQ(install_hint({true, "Python 3.12.1"}, true, true, false),
            "pip 未找到，请执行：python3 -m ensurepip --upgrade");
  // The quick check never looks at pip.
  EXPECT_EQ(install_hint({true, "Python 3.12.1"}, true, false, false), "");
  EXPECT_EQ(install_hint({true, "Python 3.12.1"}, true, true, true), "");
}

TEST(EnvironmentStatusJson, KeysInRecordOrder) {
  // The initializers follow the record's field order, so velmir_ok is the false fourth value. The
  // JSON keys follow that same order, not alphabetical order.
  EnvironmentStatus s{true, "Python 3.11.2", true, false, true, true, ""};
  EXPECT_EQ(dump_json(environment_status_json(s)),
            R"({"python_ok":true,"python_version":"Python 3.11.2","python_version_ok":true,"velmir_ok":false,)"
            R"("deps_ok":true,"pip_available":true,"install_hint":""})");
}

TEST(PythonSearchPath, FixedRowsThenInheritedPath) {
  TempDir root;
  // The root is a fresh empty directory, so none of the listing-based rows appear. Home rows use
  // the given home, and the inherited PATH is appended as a single entry without being split.
  auto path = python_search_path(root.path().string(), "/Users/u", "/usr/bin:/bin");
  const std::string r = root.path().string();
  std::vector<std::string> expected = {r + "/usr/local/bin",
                                       r + "/opt/homebrew/bin",
                                       r + "/opt/homebrew/sbin",
                                       r + "/usr/local/opt/python/libexec/bin",
                                       "/Users/u/.local/bin",
                                       "/Users/u/.pyenv/shims",
                                       "/Users/u/miniconda3/bin",
                                       "/Users/u/miniforge3/bin",
                                       "/usr/bin:/bin"};
  EXPECT_EQ(path, expected);
  // Production rows are the real absolute folders.
  EXPECT_EQ(python_search_path("", "/Users/u", "")[0], "/usr/local/bin");
  // No inherited PATH: nothing after miniforge3, so the joined text has no trailing ":".
  EXPECT_EQ(python_search_path(r, "/Users/u", "").back(), "/Users/u/miniforge3/bin");
}

TEST(PythonSearchPath, ListingRowsTakeMatchingEntriesInListingOrder) {
  TempDir root, home;
  for (const char* d :
       {"opt/homebrew/opt/python@3.12", "opt/homebrew/opt/python@3.11", "opt/homebrew/opt/python@2",
        "opt/homebrew/opt/python3", "opt/homebrew/opt/Python@3.13", "Library/Frameworks/Python.framework/Versions/3.11",
        "Library/Frameworks/Python.framework/Versions/3.12", "Library/Frameworks/Python.framework/Versions/Current"})
    fs::create_directories(root / d);
  fs::create_directories(home / "Library/Python/3.9");
  fs::create_directories(home / ".pyenv/versions");
  // The version folder named system below is left out of the expected rows.
  test::write_file(home / ".pyenv/versions/3.10.4", "");  // a plain file still adds its bin folder
  fs::create_directories(home / ".pyenv/versions/system");

  // directory_iterator order is unspecified, so the expected rows are listed the same way instead
  // of being written out.
  auto listed = [](const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(prefix)) out.push_back((e.path() / "bin").string());
    return out;
  };
  const std::string r = root.path().string();
  std::vector<std::string> expected = {r + "/usr/local/bin", r + "/opt/homebrew/bin", r + "/opt/homebrew/sbin"};
  for (auto& p : listed(root / "opt/homebrew/opt", "python@3.")) expected.push_back(p);
  for (auto& p : listed(root / "Library/Frameworks/Python.framework/Versions", "3.")) expected.push_back(p);
  expected.push_back(r + "/usr/local/opt/python/libexec/bin");
  // The home Library/Python row is kept even for 3.9; the home rows are not filtered by version.
  expected.push_back((home / "Library/Python/3.9/bin").string());
  expected.push_back((home / ".pyenv/versions/3.10.4/bin").string());
  for (const char* rel : {".local/bin", ".pyenv/shims", "miniconda3/bin", "miniforge3/bin"})
    expected.push_back((home / rel).string());

  auto path = python_search_path(r, home.path(), "");
  EXPECT_EQ(path, expected);
  EXPECT_EQ(std::count_if(path.begin(), path.end(),
                          [](const std::string& p) { return p.find("python@") != std::string::npos; }),
            2);
}

TEST(PythonSearchPath, WithoutHomeTheHomeRowsAreRelative) {
  TempDir cwd_dir;
  fs::create_directories(cwd_dir / ".pyenv/versions/3.12.0");
  const fs::path old = fs::current_path();
  // The working directory is switched so that the relative home rows resolve against cwd_dir. It
  // is restored before any assertion runs.
  fs::current_path(cwd_dir.path());
  auto path = python_search_path("/nonexistent-root", fs::path(), "");
  fs::current_path(old);
  // The last five rows are the home rows: the one pyenv version found through the relative path,
  // then the four fixed ones.
  std::vector<std::string> tail(path.end() - 5, path.end());
  EXPECT_EQ(tail, (std::vector<std::string>{".pyenv/versions/3.12.0/bin", ".local/bin", ".pyenv/shims",
                                            "miniconda3/bin", "miniforge3/bin"}));
}

TEST(ValidationResult, FirstVerdictLineDecides) {
  struct Case {
    const char* out;
    nlohmann::json expected;
  };
  const nlohmann::json failed = {{"valid", false}, {"error", "Validation failed, check API key and model settings"}};
  // A verdict is a line whose trimmed text is exactly VALID, INVALID or TIMEOUT, or that begins
  // with ERROR:. The match is case-sensitive, and the first verdict line wins even when a later
  // line says VALID. Any other output falls back to the generic failure. In an ERROR line every
  // "ERROR:" is removed and the rest trimmed, so " a ERROR:b " gives "a b".
  const Case cases[] = {
      {"DEBUG: sys.path = []\nVALID\n", {{"valid", true}}},
      {"INVALID\n", {{"valid", false}, {"error", "Invalid API key or model"}}},
      {"TIMEOUT\r\n", {{"valid", false}, {"error", "Request timeout"}}},
      {"  \tVALID  \n", {{"valid", true}}},
      {"valid\nVALID.\nDEBUG: VALID\n", failed},
      {"", failed},
      {"Traceback...\n", failed},
      {"ERROR:boom\nsecond line\n", {{"valid", false}, {"error", "boom"}}},
      {"ERROR:\n", {{"valid", false}, {"error", ""}}},
      {"ERROR: a ERROR:b \n", {{"valid", false}, {"error", "a b"}}},
      {"agent says hi\n  TIMEOUT  \nVALID\n", {{"valid", false}, {"error", "Request timeout"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = validation_result(c.out);
    EXPECT_EQ(nlohmann::json(r), c.expected);
    // A successful check carries no error key at all, and keys are in byte order.
    if (r["valid"] == true) EXPECT_EQ(r.size(), 1u);
    else EXPECT_EQ(r.begin().key(), "error");
  }
}

TEST(FillScriptTemplate, OnePassLeavesForeignDundersAlone) {
  // Placeholders are filled in one pass: the value of A holds "__B__", yet it is not expanded
  // again. Dunders with no value, such as __name__, stay as written.
  EXPECT_EQ(fill_script_template("a=__A__; b=__B__; if __name__ == '__main__': pass", {{"A", "\"__B__\""}, {"B", "2"}}),
            "a=\"__B__\"; b=2; if __name__ == '__main__': pass");
  // Scanning resumes right after each filled placeholder, so adjacent placeholders are both
  // filled.
  EXPECT_EQ(fill_script_template("__A____A__", {{"A", "x"}}), "xx");
}

}  // namespace
}  // namespace velmir
