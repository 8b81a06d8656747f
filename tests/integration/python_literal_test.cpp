// The literal function against a real python3: the literal must denote exactly the text.
#include <gtest/gtest.h>

#include "base/text.h"
#include "commands/python/literal.h"
#include "python_fixture.h"

namespace velmir {
namespace {

TEST(PythonStringLiteral, RealPythonReadsBackTheExactText) {
  if (test::real_python().empty()) GTEST_SKIP() << "no python3 on PATH";
  const std::vector<std::string> texts = {
      "",
      "plain",
      "it's",
      "say \"hi\"",
      "'''",
      "\"\"\"",
      "back\\slash",
      "trailing\\",
      "\\",
      "\\n is not a line break",
      "line\nbreak",
      "cr\rlf\r\n",
      std::string("nul\0inside", 10),
      "tab\tbell\adel\x7f esc\x1b",
      "{} %s ${x} `cmd`",
      "模型 ✅ é",
      "bad \xff\xfe utf8 \xc3",
      "\xe2\x80\xa8 line separator",
  };
  // Each literal becomes one element of a Python list. ensure_ascii makes the output pure ASCII,
  // so it parses whatever bytes the texts hold.
  std::string program = "import json, sys\nvalues = [";
  for (const auto& t : texts) program += python_string_literal(t) + ",\n";
  program += "]\nsys.stdout.write(json.dumps(values, ensure_ascii=True))\n";

  auto out = run_to_end(Command(test::real_python().string()).arg("-c").arg(program));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->success()) << out->err;
  auto values = nlohmann::json::parse(out->out);
  ASSERT_EQ(values.size(), texts.size());
  // The expected value is the lossy UTF-8 decoding of each text, so invalid bytes must come back
  // as U+FFFD.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(values[i], utf8_lossy(texts[i])) << "text #" << i;
  // U+2028 must come back as the character itself, not as a line break or an error.
  EXPECT_EQ(values.back(), "\u2028 line separator");
  // Text #16 holds three invalid bytes, and each becomes its own U+FFFD.
  EXPECT_EQ(values[16], "bad \uFFFD\uFFFD utf8 \uFFFD");
}

}  // namespace
}  // namespace velmir
