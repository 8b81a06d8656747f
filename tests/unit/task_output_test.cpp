// How a task child's printed lines become events: framing, the session rule, the stderr filter.
#include "commands/tasks/task_output.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/python/messages.h"

namespace velmir {
namespace {

using nlohmann::json;

TEST(StdoutFramingTest, LinesBecomeEventsOrAreSkipped) {
  struct Case {
    std::string line, session;
    std::optional<std::string> payload;  // nullopt: skipped
  } cases[] = {
      {R"({"type":"x","b":1})", "s1", R"({"b":1,"session_id":"s1","type":"x"})"},
      {R"({"type":"x","session_id":null})", "s1", R"({"session_id":null,"type":"x"})"},
      {R"({"type":"x","session_id":"other"})", "s1", R"({"session_id":"other","type":"x"})"},
      {R"({ "type" : "x" })", "", R"({"type":"x"})"},
      {R"([1, {"a": 2}])", "s1", R"([1,{"a":2}])"},
      {"[INFO] starting", "s1", R"({"content":"[INFO] starting","session_id":"s1","type":"output"})"},
      {R"({"type": "x")", "s1", R"({"content":"{\"type\": \"x\"","session_id":"s1","type":"output"})"},
      {R"({"a":1} trailing)", "", R"({"content":"{\"a\":1} trailing","session_id":"","type":"output"})"},
      {"DEBUG: internal", "s1", std::nullopt},
      {" DEBUG: internal", "s1", R"({"content":" DEBUG: internal","session_id":"s1","type":"output"})"},
      {std::string("a\0b", 3), "s1", R"({"content":"a\nb","session_id":"s1","type":"output"})"},
      {"tail\r\r", "s1", R"({"content":"tail","session_id":"s1","type":"output"})"},
      {"\r", "s1", std::nullopt},
      {"", "s1", std::nullopt},
      {"caf\xC3", "", R"({"content":"caf�","session_id":"","type":"output"})"},
      {"{\"k\":\"\xFF\"}", "", R"({"k":"�"})"},
  };
  for (const auto& c : cases) {
    auto got = stdout_line_event(c.line, c.session);
    ASSERT_EQ(got.has_value(), c.payload.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(json::parse(*got), json::parse(*c.payload)) << c.line;
      EXPECT_EQ(*got, json::parse(*got).dump()) << "compact, keys in byte order: " << c.line;
    }
  }
}

TEST(StderrFilterTest, NoiseIsDroppedAndKnownFailuresGetTheirMessages) {
  struct Case {
    std::string line;
    std::optional<std::string> message;
  } cases[] = {
      {"   RuntimeError: Event loop is closed  ", std::nullopt},
      {"HTTP Request: POST https://x \"HTTP/1.1 200 OK\"", std::nullopt},
      {"Exception ignored in: <function _ProactorBasePipeTransport.__del__>", std::nullopt},
      {"  File \"/usr/lib/python3.11/asyncio/base_events.py\", line 653", std::nullopt},
      {" \t ", std::nullopt},
      {"Traceback (most recent call last):", "Traceback (most recent call last):"},
      {"  plain warning\u3000", "plain warning"},
      {"ModuleNotFoundError: No module named 'aiofiles'", missing_deps_message()},
      {"ImportError: No module named velmir", missing_deps_message()},
      {"bash: python3: command not found", python_not_found_in_shell()},
      {"bash: node: command not found", "bash: node: command not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(stderr_line_message(c.line), c.message) << c.line;
}

TEST(PythonMessagesTest, NotFoundTextsHaveTheirLineShapes) {
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };
  EXPECT_EQ(lines(python_not_found_for_task()), 5);
  EXPECT_EQ(lines(python_not_found_for_session()), 3);
  EXPECT_EQ(lines(python_not_found_in_shell()), 7);
  // The Linux way of installing Python, the rest of each text as it is.
  const std::string url = "https://www.python.org/downloads/";
  EXPECT_EQ(python_not_found_for_task(),
            "未找到 Python，需要 Python 3.10+\n\n方式一（推荐）：sudo apt install python3 "
            "python3-pip\n\n方式二（官网下载）：" +
                url);
  EXPECT_EQ(
      python_not_found_for_session(),
      "未找到 Python，需要 Python 3.10+\n方式一（推荐）：sudo apt install python3 python3-pip\n方式二（官网下载）：" +
          url);
  EXPECT_EQ(python_not_found_in_shell(),
            "未找到 Python，需要 Python 3.10+\n\n方式一（推荐）：\n  sudo apt install python3 python3-pip\n\n"
            "方式二（官网下载）：\n  " +
                url);
  EXPECT_EQ(missing_deps_message(),
            "缺少 Python 依赖包，请在应用中点击 Install 按钮自动安装，或手动执行：\n\npip3 install velmir");
}

// Nested past what the writer's recursion can take: passed on whole as text instead of crashing.
TEST(TaskOutput, DeeplyNestedLineIsPassedOnAsText) {
  for (std::size_t depth : {512u, 513u, 1000000u}) {
    std::string line = std::string(depth, '[') + std::string(depth, ']');
    auto got = stdout_line_event(line, "s1");
    ASSERT_TRUE(got.has_value());
    if (depth <= 512) {
      EXPECT_EQ(*got, line) << depth;
    } else {
      auto event = json::parse(*got);
      EXPECT_EQ(event["type"], "output") << depth;
      EXPECT_EQ(event["content"], line) << depth;
    }
  }
}

}  // namespace
}  // namespace velmir
