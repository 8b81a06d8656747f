// The environment checks and the Python child environment, with real python3 children chosen through a
// fake home's .local/bin/python3.
#include "commands/environment.h"

#include <gtest/gtest.h>

#include "python_fixture.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::FakeHome;
using test::ScopedEnv;
namespace fs = std::filesystem;

const auto& kPython = test::real_python();  // resolved before any test changes HOME

// Invokes a command with empty arguments. On failure it records the failure and returns null JSON,
// so the caller's comparison fails as well.
json status(const char* command) {
  auto r = test::invoke(command, json::object());
  EXPECT_TRUE(r.ok());
  return r.ok() ? json(r.value()) : json();
}

// VELMIR_STUB_MISSING is unset for each test. ChecksByInterpreter sets it per case to a module
// name, such as aiohttp, whose case expects deps_ok false.
class EnvironmentTest : public ::testing::Test {
 protected:
  FakeHome home;
  ScopedEnv missing_{"VELMIR_STUB_MISSING", std::nullopt};
};

TEST_F(EnvironmentTest, NoInterpreterAnywhere) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  // PATH names an empty folder in the fake home, so no interpreter is found, and both commands
  // give the same all-false record with the install hint.
  ScopedEnv path("PATH", (home.path() / "empty-bin").string());
  const std::string hint =
      "推荐安装 Python 3.10+\nsudo apt install python3 python3-pip 或 https://www.python.org/downloads/";
  for (const char* command : {"check_environment", "quick_check_environment"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(status(command), (json{{"python_ok", false},
                                     {"python_version", ""},
                                     {"python_version_ok", false},
                                     {"velmir_ok", false},
                                     {"deps_ok", false},
                                     {"pip_available", false},
                                     {"install_hint", hint}}));
  }
}

TEST_F(EnvironmentTest, ChecksByInterpreter) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  // full and quick are the expected answers of check_environment and quick_check_environment.
  struct Case {
    const char* name;
    std::string before;  // shell lines run before the real interpreter
    bool agent_linked;
    const char* missing_module;
    json full, quick;
  };
  auto rec = [](bool ok, const char* version, bool version_ok, bool velmir, bool deps, bool pip, const char* hint) {
    return json{{"python_ok", ok},     {"python_version", version}, {"python_version_ok", version_ok},
                {"velmir_ok", velmir}, {"deps_ok", deps},           {"pip_available", pip},
                {"install_hint", hint}};
  };
  // Joins stdout and stderr, wherever the interpreter prints its version, and trims trailing
  // newlines and spaces, so "Python 3.12.1\n" becomes "Python 3.12.1". If the run fails, the
  // result is empty.
  const std::string real_version = [] {
    auto out = run_to_end(Command(kPython.string()).arg("--version"));
    std::string v = out ? out->out + out->err : "";
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
  }();
  const char* rv = real_version.c_str();
  const char* old_hint = "Python 版本过低：Python 3.9.6，需要 Python 3.10+";
  const std::string on_version = "if [ \"$1\" = --version ]; then ";
  // Expected records: the quick check always leaves velmir_ok, deps_ok and pip_available false. A
  // version below 3.10 makes quick python_ok false, while the full check keeps it true. A
  // --version exiting 3 counts as no interpreter. " Python 3.12.1 " on stderr is trimmed on both
  // sides.
  const Case cases[] = {
      {"everything present", "", true, nullptr, rec(true, rv, true, true, true, true, ""),
       rec(true, rv, true, false, false, false, "")},
      {"too old", on_version + "echo 'Python 3.9.6'; exit 0; fi\n", true, nullptr,
       rec(true, "Python 3.9.6", false, true, true, true, old_hint),
       rec(false, "Python 3.9.6", false, false, false, false, old_hint)},
      {"version on standard error", on_version + "echo ' Python 3.12.1 ' >&2; exit 0; fi\n", true, nullptr,
       rec(true, "Python 3.12.1", true, true, true, true, ""),
       rec(true, "Python 3.12.1", true, false, false, false, "")},
      {"silent version", on_version + "exit 0; fi\n", true, nullptr,
       rec(true, "", false, true, true, true, "Python 版本过低：，需要 Python 3.10+"),
       rec(false, "", false, false, false, false, "Python 版本过低：，需要 Python 3.10+")},
      {"version fails", on_version + "exit 3; fi\n", true, nullptr,
       rec(false, "", false, false, false, false,
           "推荐安装 Python 3.10+\nsudo apt install python3 python3-pip 或 https://www.python.org/downloads/"),
       rec(false, "", false, false, false, false,
           "推荐安装 Python 3.10+\nsudo apt install python3 python3-pip 或 https://www.python.org/downloads/")},
      {"no pip", "case \"$*\" in *\"run_module('pip'\"*) exit 1;; esac\n", true, nullptr,
       rec(true, rv, true, true, true, false, "pip 未找到，请执行：python3 -m ensurepip --upgrade"),
       rec(true, rv, true, false, false, false, "")},
      {"dependency missing", "", true, "aiohttp", rec(true, rv, true, true, false, true, ""),
       rec(true, rv, true, false, false, false, "")},
      {"agent missing", "", false, nullptr, rec(true, rv, true, false, true, true, ""),
       rec(true, rv, true, false, false, false, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home per case, so no wrapper script or agent link carries over into the next case.
    FakeHome h;
    test::use_real_python(h.path(), c.before);
    if (c.agent_linked) test::link_agent(h.path());
    // Restored at the end of each iteration, so one case's missing module does not leak into the
    // next.
    ScopedEnv missing("VELMIR_STUB_MISSING",
                      c.missing_module ? std::optional<std::string>(c.missing_module) : std::nullopt);
    EXPECT_EQ(status("check_environment"), c.full);
    EXPECT_EQ(status("quick_check_environment"), c.quick);
  }
}

TEST_F(EnvironmentTest, AgentFolderWithQuoteAndBackslashIsImported) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  // The home path holds a single quote, a backslash and double quotes. velmir_ok true shows that
  // the agent folder still imports from it.
  const fs::path odd_home = home.path() / "it's a \\ \"home\"";
  fs::create_directories(odd_home);
  ScopedEnv h("HOME", odd_home.string());
  test::use_real_python(odd_home);
  test::link_agent(odd_home);
  EXPECT_EQ(run_environment_checks().velmir_ok, true);
}

TEST_F(EnvironmentTest, AnswersThroughVelmirInvoke) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  test::use_real_python(home.path());
  test::link_agent(home.path());
  // Runs the real binary. Each command is answered by one JSON line, with "command" and the result
  // under "ok".
  auto run = test::run_velmir_invoke({"check_environment"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0]["command"], "check_environment");
  const json& ok = run.lines[0]["ok"];
  EXPECT_EQ(ok["deps_ok"], true);
  EXPECT_EQ(ok["velmir_ok"], true);
}

// What a Python child sees of its environment.
json child_environment() {
  // Prints the child's whole environment as JSON. A failed run yields an empty object, so the
  // lookups below fail instead of parsing nothing.
  auto out = run_to_end(python_command().arg("-c").arg("import os, json; print(json.dumps(dict(os.environ)))"));
  EXPECT_TRUE(out.ok());
  EXPECT_TRUE(out.ok() && out->success()) << (out.ok() ? out->err : out.error().message);
  return out.ok() && out->success() ? json::parse(out->out) : json::object();
}

TEST_F(EnvironmentTest, ChildEnvironment) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  test::use_real_python(home.path());
  // An unset PATH is passed on as an empty string.
  const std::string inherited = std::getenv("PATH") ? std::getenv("PATH") : "";
  ScopedEnv inherited_config("VELMIR_CONFIG_FILE", "/inherited/config.yaml");

  json env = child_environment();
  std::string joined;
  // The expected PATH is python_search_path's entries joined with ':'.
  for (const auto& p : python_search_path("", home.path(), inherited)) joined += (joined.empty() ? "" : ":") + p;
  EXPECT_EQ(env["PATH"], joined);
  EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(env["PYTHONUTF8"], "1");
  // No configuration file: the client's own value reaches the child unchanged.
  EXPECT_EQ(env["VELMIR_CONFIG_FILE"], "/inherited/config.yaml");

  // Once this file exists, VELMIR_CONFIG_FILE in the child names it instead of the inherited
  // value.
  const fs::path config = home.data_dir() / "velmir_config.yaml";
  test::write_file(config, "language: en\n");
  // Set after startup, the key still reaches the child spawned next.
  set_environment_variable("LLM_API_KEY", "set-while-running");
  env = child_environment();
  ::unsetenv("LLM_API_KEY");
  EXPECT_EQ(env["VELMIR_CONFIG_FILE"], config.string());
  EXPECT_EQ(env["LLM_API_KEY"], "set-while-running");

  // A link to nothing counts as missing.
  fs::remove(config);
  // A symlink to a missing file is treated as no configuration file.
  fs::create_symlink(home.path() / "nowhere.yaml", config);
  EXPECT_EQ(child_environment()["VELMIR_CONFIG_FILE"], "/inherited/config.yaml");
}

TEST_F(EnvironmentTest, WithoutInheritedPathTheSearchPathEndsAtMiniforge) {
  SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
  test::use_real_python(home.path());
  // With PATH unset, the search path must end with the fake home's miniforge3/bin.
  ScopedEnv path("PATH", std::nullopt);
  const std::string path_value = child_environment()["PATH"];
  EXPECT_TRUE(path_value.ends_with((home.path() / "miniforge3/bin").string())) << path_value;
}

}  // namespace
}  // namespace velmir
