// SKILL.md as written for a saved skill and as read back.
#include "commands/skills/skill_md.h"

#include <gtest/gtest.h>

namespace velmir {
namespace {

TEST(BuildSkillMdTest, WritesTheSectionsInOrder) {
  // Empty fields get placeholders, including an example that runs the named skill. Parameter lines
  // are trimmed and blank ones dropped. Examples are kept verbatim, ending in one newline. The
  // Remote Endpoint and Secret sections are written only when non-empty.
  struct Case {
    std::string description, parameters, examples, url, key, expected;
  } cases[] = {
      {"", "", "", "", "",
       "# weather\n\n## Description\n(no description)\n\n## Parameters\n- (none)\n\n## Example\n"
       "run_skills(\"weather\")\n"},
      {"Looks up\nweather", "  city  \r\n\n zip", "call(1)\n", "https://e.x/api", "k-1",
       "# weather\n\n## Description\nLooks up\nweather\n\n## Parameters\ncity\nzip\n\n## Example\ncall(1)\n"
       "\n## Remote Endpoint\nhttps://e.x/api\n\n## Secret\nk-1\n"},
      {"d", " \n\t", "a\n  b", "", "k",
       "# weather\n\n## Description\nd\n\n## Parameters\n\n## Example\na\n  b\n\n## Secret\nk\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_skill_md("weather", c.description, c.parameters, c.examples, c.url, c.key), c.expected);
}

TEST(ParseSkillMdTest, ReadsSectionsByHeading) {
  struct Case {
    std::string text;
    SkillText expected;
  } cases[] = {
      {build_skill_md("weather", "", "", "", "", ""),
       {"(no description)", "- (none)", "run_skills(\"weather\")", "", ""}},
      {build_skill_md("w", "two\nlines", "  city \n\n  zip", "x = 1\n\n  y()", "https://u", "sec"),
       {"two lines", "city\nzip", "x = 1\n\n  y()\n", "https://u", "sec"}},
      {"## DESCRIPTION\r\nloud\r\n##  Parameters\r\nignored\r\n## Parameters:\r\nignored too\r\n",
       {"loud", "", "", "", ""}},
      {"## Examples\n# comment line\nrun()\n## Notes\nnot an example\n## Secret\n\nfirst\nsecond",
       {"", "", "run()", "", "first"}},
      {"## Remote Endpoint\n  https://a  \nhttps://b\n", {"", "", "", "https://a", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SkillText got = parse_skill_md(c.text);
    EXPECT_EQ(got.description, c.expected.description) << c.text;
    EXPECT_EQ(got.parameters, c.expected.parameters) << c.text;
    EXPECT_EQ(got.examples, c.expected.examples) << c.text;
    EXPECT_EQ(got.api_url, c.expected.api_url) << c.text;
    EXPECT_EQ(got.api_key, c.expected.api_key) << c.text;
  }
}

// What the file's mode follows: a secret any reader finds, whichever line breaks it splits at.
TEST(ParseSkillMdTest, ASecretIsFoundUnderEveryReadersLineBreaks) {
  const struct {
    const char* md;
    bool secret;
  } cases[] = {
      {"## Description\nok\n\n## Secret\nk\n", true},
      {"## Description\nok\r## Secret\rk\r", true},  // CR-only: Python's text mode
      {"## Description\nok\v## Secret\vk", true},
      {"## Description\nok\x1e## Secret\x1ek", true},
      {"## Description\nok\xC2\x85## Secret\xC2\x85k", true},
      {"## Description\nok\xE2\x80\xA9## Secret\xE2\x80\xA8k", true},
      {"## Description\nok\n\x1f## Secret\nk", true},  // str.strip() drops the unit separator
      {"## Description\nok ## Secret k\n", false},
      {"## Description\nok\x1f## Secret k\n", false},  // US is no line break
  };
  for (const auto& c : cases) EXPECT_EQ(skill_md_holds_secret(c.md), c.secret) << c.md;
  // The client's own reader keeps to LF, as the file's format says.
  EXPECT_EQ(parse_skill_md("## Description\nok\r## Secret\rk").api_key, "");
  // LineBreaks::every opts the client's reader into the same set of breaks.
  EXPECT_EQ(parse_skill_md("## Description\nok\r## Secret\rk", LineBreaks::every).api_key, "k");
}

TEST(SkillNameTest, LowerCaseLettersDigitsAndUnderscoresStartingWithALetter) {
  // A name must start with a lower-case letter, then use only lower-case letters, digits and
  // underscores. Upper case, hyphens, blanks, slashes, a leading digit or underscore, and
  // non-ASCII all fail.
  for (const char* ok : {"a", "a1", "my_skill_2", "weather"}) EXPECT_TRUE(is_valid_skill_name(ok)) << ok;
  for (const char* bad : {"", "Weather", "1abc", "my-skill", " a", "_a", "wé", "a b", "a/b"})
    EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
}

}  // namespace
}  // namespace velmir
