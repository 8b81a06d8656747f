// validate_api_key against the stand-in agent, whose model caller behaves by the model name.
#include <gtest/gtest.h>

#include "python_fixture.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::FakeHome;
using test::ScopedEnv;
namespace fs = std::filesystem;

// Binding a namespace-scope reference makes the lookup run during static initialization, before
// main starts any test and before any fixture replaces HOME.
const auto& kPython = test::real_python();  // resolved before any test changes HOME

class ValidateApiKeyTest : public ::testing::Test {
 protected:
  // The skip check runs first, so a test that cannot choose its interpreter stops before the fake
  // home gets the real interpreter and the agent link.
  void SetUp() override {
    SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
    test::use_real_python(home.path());
    test::link_agent(home.path());
  }
  // A default key is filled in only when the caller gave none, so a test can still pass its own
  // key, however odd; invoke goes through the real dispatch and blocks until the answer arrives.
  CommandResult validate(json args) {
    if (!args.contains("apiKey")) args["apiKey"] = "sk-test";
    return test::invoke("validate_api_key", args);
  }

  FakeHome home;
  // Unsetting the echo variable for the fixture's lifetime keeps an outer value from reaching the
  // agent; only the test that needs the echo sets it in its own scope.
  ScopedEnv echo_{"VELMIR_STUB_ECHO_FILE", std::nullopt};
};

TEST_F(ValidateApiKeyTest, VerdictsOfTheModelCall) {
  struct Case {
    const char* model;
    json expected;
  };
  // The model name alone picks the stub's behaviour: an empty reply and a bad key both end in the
  // same generic message, while a backend error passes its own text through.
  const Case cases[] = {
      {"stub-ok", {{"valid", true}}},
      {"stub-empty", {{"valid", false}, {"error", "Invalid API key or model"}}},
      {"stub-badkey", {{"valid", false}, {"error", "Invalid API key or model"}}},
      {"stub-error", {{"valid", false}, {"error", "model backend exploded"}}},
      // The agent prints on its own before the verdict: the first accepted line decides.
      {"stub-chatty", {{"valid", false}, {"error", "Request timeout"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto r = validate({{"model", c.model}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer is compared as a whole JSON value, so an extra key such as an error on a valid
    // verdict would fail the case.
    EXPECT_EQ(json(r.value()), c.expected);
  }
}

TEST_F(ValidateApiKeyTest, ValuesReachTheAgentUnchanged) {
  const fs::path echo = home.path() / "echo.json";
  ScopedEnv e("VELMIR_STUB_ECHO_FILE", echo.string());
  ScopedEnv inherited("LLM_API_URL", "http://inherited/v1");
  // The key mixes quotes, backslashes, a newline, a control byte and a multibyte character, so any
  // quoting or escaping between the command and the agent would show up in the echo.
  const std::string key = "it's \"a\" \\key\\ with\nbreak, \x01 and ✅ \\";
  auto r = validate({{"apiKey", key}, {"model", "stub-ok"}, {"baseUrl", "http://x/'v1'\\"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json(r.value()), (json{{"valid", true}}));
  // The stub's echo file records the arguments it was called with and the environment it saw, read
  // back here as JSON.
  json seen = json::parse(test::read_file(echo));
  EXPECT_EQ(seen["api_key"], key);
  EXPECT_EQ(seen["name"], "stub-ok");
  EXPECT_EQ(seen["env"]["LLM_API_KEY"], key);
  EXPECT_EQ(seen["env"]["LLM_MODEL_NAME"], "stub-ok");
  EXPECT_EQ(seen["env"]["LLM_API_URL"], "http://x/'v1'\\");

  // An empty base URL is still set; an absent one leaves the inherited value.
  ASSERT_TRUE(validate({{"model", "stub-ok"}, {"baseUrl", ""}}).ok());
  EXPECT_EQ(json::parse(test::read_file(echo))["env"]["LLM_API_URL"], "");
  // A null base URL counts as absent, so the value set by the inherited ScopedEnv above comes
  // through again.
  ASSERT_TRUE(validate({{"model", "stub-ok"}, {"baseUrl", nullptr}}).ok());
  EXPECT_EQ(json::parse(test::read_file(echo))["env"]["LLM_API_URL"], "http://inherited/v1");

  // The environment cannot hold a NUL: the script fails before any verdict, and the answer says so.
  using namespace std::string_literals;
  // The std::string literal keeps the embedded NUL; a plain character pointer would end the key at
  // "a".
  r = validate({{"apiKey", "a\0b"s}, {"model", "stub-ok"}});
  // The command still succeeds: a failing script becomes a verdict, not a command error.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json(r.value())["error"], "Validation failed, check API key and model settings");
}

TEST_F(ValidateApiKeyTest, AgentThatCannotBeImported) {
  // Removing the agent link made in SetUp makes the import fail, and the interpreter's own message
  // becomes the verdict's error.
  fs::remove(home.path() / "velmir");
  auto r = validate({{"model", "stub-ok"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json(r.value()), (json{{"valid", false}, {"error", "No module named 'velmir'"}}));
}

TEST_F(ValidateApiKeyTest, InterpreterThatFailsAnswersTheGenericVerdict) {
  // The wrapper stands in for the interpreter; its traceback on standard error does not reach the
  // answer, which falls back to the generic message.
  test::write_python_wrapper(home.path(), "echo 'Traceback: boom' >&2\nexit 1\n");
  auto r = validate({{"model", "stub-ok"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json(r.value()),
            (json{{"valid", false}, {"error", "Validation failed, check API key and model settings"}}));
}

TEST_F(ValidateApiKeyTest, NoInterpreterIsTheCommandsError) {
  // With the interpreter gone and PATH holding only an empty folder, nothing can be spawned; only
  // then is the answer a command error rather than a verdict.
  fs::remove(home.path() / ".local/bin/python3");
  ScopedEnv path("PATH", (home.path() / "empty-bin").string());
  auto r = validate({{"model", "stub-ok"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to run validation: No such file or directory (os error 2)");
}

TEST_F(ValidateApiKeyTest, ModelCallThatNeverAnswersTimesOutAfterFifteenSeconds) {
  // This runs the built velmir-invoke binary rather than invoke, so the exit code, each output
  // line and the standard error log can all be checked.
  auto run = test::run_velmir_invoke({"validate_api_key", R"({"apiKey":"k","model":"stub-timeout"})"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0],
            (json{{"command", "validate_api_key"}, {"ok", {{"valid", false}, {"error", "Request timeout"}}}}));
  // The log names the model and shows the script's output cut to at most 300 bytes.
  EXPECT_NE(run.err.find("Validating API key for model: stub-timeout"), std::string::npos) << run.err;
  // Only the prefix of the cut output is checked, since what follows it depends on the
  // interpreter's search path.
  EXPECT_NE(run.err.find("Validation result: DEBUG: sys.path = "), std::string::npos);
}

}  // namespace
}  // namespace velmir
