// User skills on a real skills folder in a fake home, through the dispatch.
#include "commands/skills.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/args.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::write_file;

// Builds the save command's arguments with every field empty except the name and, optionally, the
// API key.
json request(const std::string& name, const std::string& key = "") {
  return {
      {"req",
       {{"name", name}, {"description", ""}, {"parameters", ""}, {"examples", ""}, {"apiUrl", ""}, {"apiKey", key}}}};
}

TEST(SkillsTest, SaveWritesSkillMdAndListReadsItBack) {
  test::FakeHome home;
  // A successful save answers null.
  ASSERT_EQ(test::invoke("save_user_skill", request("weather")).value(), nullptr);
  const fs::path md = home.data_dir() / "skills/weather/SKILL.md";
  EXPECT_EQ(test::read_file(md),
            "# weather\n\n## Description\n(no description)\n\n## Parameters\n- (none)\n\n## Example\n"
            "run_skills(\"weather\")\n");
  auto list = test::invoke("list_user_skills", json::object());
  // The listing renames the fields (apiUrl → api_url, apiKey → api_key) and returns the
  // placeholders the file was written with.
  EXPECT_EQ(list.value().dump(), R"x([{"name":"weather","description":"(no description)","parameters":"- (none)",)x"
                                 R"x("examples":"run_skills(\"weather\")","api_url":"","api_key":""}])x");

  // Saving again edits the skill in place and keeps its other files.
  write_file(home.data_dir() / "skills/weather/tool.py", "code");
  json edit = request("weather", "sk-1");
  edit["req"]["apiUrl"] = "https://api.example/w";
  ASSERT_TRUE(test::invoke("save_user_skill", edit).ok());
  auto again = test::invoke("list_user_skills", json::object()).value();
  EXPECT_EQ(again[0]["api_url"], "https://api.example/w");
  EXPECT_EQ(again[0]["api_key"], "sk-1");
  // A save rewrites only SKILL.md; other files in the skill's folder are left alone.
  EXPECT_EQ(test::read_file(home.data_dir() / "skills/weather/tool.py"), "code");
}

// Keeps the permission, setuid, setgid and sticky bits. If stat fails, a test failure is recorded
// and 0 is returned from the zeroed struct.
mode_t mode_of(const fs::path& p) {
  struct stat st = {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// With a secret, the file is created 0600.
TEST(SkillsTest, ASkillHoldingASecretIsOwnerOnly) {
  test::FakeHome home;
  ASSERT_TRUE(test::invoke("save_user_skill", request("keyed", "sk-secret")).ok());
  EXPECT_EQ(mode_of(home.data_dir() / "skills/keyed/SKILL.md"), 0600u);

  // Saved without a secret and opened up, then the secret is added: group and other bits go, the
  // owner's own bits stay; a later save without the secret keeps what it finds.
  const fs::path md = home.data_dir() / "skills/later/SKILL.md";
  ASSERT_TRUE(test::invoke("save_user_skill", request("later")).ok());
  // Opened to group and others by hand; a save without a secret must then leave 0754 as it is.
  ASSERT_EQ(::chmod(md.c_str(), 0754), 0);
  ASSERT_TRUE(test::invoke("save_user_skill", request("later")).ok());
  EXPECT_EQ(mode_of(md), 0754u);
  // Adding a secret masks the mode to the owner's bits: 0754 & 0700 = 0700, so the owner's execute
  // bit survives.
  ASSERT_TRUE(test::invoke("save_user_skill", request("later", "sk-2")).ok());
  EXPECT_EQ(mode_of(md), 0700u);
  ASSERT_TRUE(test::invoke("save_user_skill", request("later")).ok());
  EXPECT_EQ(mode_of(md), 0700u);
}

// Each case plants one link at a different depth: the skills folder, the skill's folder, or
// SKILL.md itself. The save must name that link and refuse, leave the outside file as it was, and
// leave the link in place.
TEST(SkillsTest, SaveNeverWritesThroughALinkBelowTheDataFolder) {
  struct Case {
    const char* what;
    std::string planted;  // the link's place below the data folder
    std::string target;   // what it points at, below the outside folder
    std::string written;  // the file a followed link would have replaced
    std::string error;
  } cases[] = {
      {"skills folder", "skills", "elsewhere", "elsewhere/sneaky/SKILL.md",
       "Failed to write SKILL.md: the skills folder is a symbolic link"},
      {"skill folder", "skills/sneaky", "elsewhere", "elsewhere/SKILL.md",
       "Failed to write SKILL.md: the skill's folder is a symbolic link"},
      {"SKILL.md", "skills/sneaky/SKILL.md", ".bashrc", ".bashrc",
       "Failed to write SKILL.md: SKILL.md is a symbolic link"},
  };
  for (const auto& c : cases) {
    test::FakeHome home;
    test::TempDir outside;
    write_file(outside / c.written, "the user's own file");
    // The link's parent folder must exist before the link can be created in it.
    fs::create_directories((home.data_dir() / c.planted).parent_path());
    fs::create_symlink(outside / c.target, home.data_dir() / c.planted);
    EXPECT_EQ(test::invoke("save_user_skill", request("sneaky", "sk-1")).error(), c.error) << c.what;
    EXPECT_EQ(test::read_file(outside / c.written), "the user's own file") << c.what;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home.data_dir() / c.planted))) << c.what;
  }

  // The data folder itself may be the user's own link: followed.
  test::FakeHome home;
  test::TempDir outside;
  fs::create_directories(home.data_dir().parent_path());
  // The data folder itself is a link to the outside folder, and the save must go through it.
  fs::create_directory_symlink(outside.path(), home.data_dir());
  ASSERT_TRUE(test::invoke("save_user_skill", request("mine")).ok());
  EXPECT_TRUE(fs::is_regular_file(outside / "skills/mine/SKILL.md"));
}

// The request may be given as an array of six strings, in the order name, description, parameters,
// examples, apiUrl, apiKey. Supplied examples read back with one trailing newline added, while the
// default placeholder does not get one.
TEST(SkillsTest, RequestAsSixStringsInFieldOrder) {
  test::FakeHome home;
  json req = {{"req", {"seq", "what it does", "city", "run_skills(\"seq\")", "https://api.example/s", "sk-9"}}};
  ASSERT_EQ(test::invoke("save_user_skill", req).value(), nullptr);
  auto list = test::invoke("list_user_skills", json::object()).value();
  EXPECT_EQ(list[0].dump(),
            R"x({"name":"seq","description":"what it does","parameters":"city","examples":"run_skills(\"seq\")\n",)x"
            R"x("api_url":"https://api.example/s","api_key":"sk-9"})x");

  // Each refusal names the argument and the command, then the reason: too few elements, too many,
  // a non-string element, or a plain string in place of the request.
  const std::string prefix = "invalid args `req` for command `save_user_skill`: ";
  struct Case {
    json req;
    std::string error;
  } cases[] = {
      {json::array({"a", "", ""}), "invalid length 3, expected struct SaveSkillRequest with 6 elements"},
      {json::array(), "invalid length 0, expected struct SaveSkillRequest with 6 elements"},
      {json::array({"a", "", "", "", "", "", ""}), "invalid length 7, expected fewer elements in array"},
      {json::array({"a", "", 5, "", "", ""}), "invalid type: integer `5`, expected a string"},
      {json::array({"a", "", "", "", "", nullptr}), "invalid type: null, expected a string"},
      {"a", "invalid type: string \"a\", expected struct SaveSkillRequest"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::invoke("save_user_skill", {{"req", c.req}}).error(), prefix + c.error) << c.req;
  // None of the refused requests created the skill folder for "a".
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills/a"));
}

// A repeated member inside req is refused, whether it is a known field or an unknown one like x.
TEST(SkillsTest, ARepeatedMemberIsRefused) {
  test::FakeHome home;
  const std::string fields = R"("description":"","parameters":"","examples":"","apiUrl":"","apiKey":"")";
  struct Case {
    std::string args, error;
  } cases[] = {
      {R"({"req":{"name":"a","name":"b",)" + fields + "}}", "duplicate field `name`"},
      {R"({"req":{"name":"a",)" + fields + R"(,"apiKey":"k"}})", "duplicate field `apiKey`"},
      {R"({"req":{"name":"a","x":1,"x":2,)" + fields + "}}", "duplicate field `x`"},
  };
  for (const auto& c : cases) {
    // Parsing the text itself succeeds; the repetition is only refused when req is read into the
    // request.
    json args = parse_command_args(c.args);
    ASSERT_FALSE(args.is_discarded()) << c.args;
    EXPECT_EQ(test::invoke("save_user_skill", args).error(),
              "invalid args `req` for command `save_user_skill`: " + c.error)
        << c.args;
  }
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills/a"));

  // A repeated member of the whole argument object keeps its last value, as before; the command-line
  // runner reads its arguments the same way as the window.
  json last = parse_command_args(R"({"req":{"name":"x"},"req":{"name":"b",)" + fields + "}}");
  ASSERT_TRUE(test::invoke("save_user_skill", last).ok());
  EXPECT_TRUE(fs::exists(home.data_dir() / "skills/b/SKILL.md"));
  // The command-line runner must refuse a repeated name inside req too, reporting it in the err
  // member of its last output line.
  auto run = test::run_velmir_invoke({"save_user_skill", R"({"req":{"name":"c","name":"c",)" + fields + "}}"});
  ASSERT_FALSE(run.lines.empty()) << run.err;
  EXPECT_EQ(run.lines.back()["err"], "invalid args `req` for command `save_user_skill`: duplicate field `name`");
  // Arguments nested past the window's bound are refused by the runner too (it crashed on a million).
  const fs::path script = home.path() / "deep-script";
  // A million opening brackets, closed by as many closing ones, nests far past the 512 levels the
  // runner accepts.
  const std::string million(1'000'000, '[');
  test::write_file(script, R"(save_user_skill {"req":)" + million + std::string(million.size(), ']') + "}");
  auto refused = test::run_velmir_invoke({"--script", script.string()});
  // The runner must exit with code 64 and name the 512-level bound in its error output.
  EXPECT_EQ(refused.exit_code, 64);
  EXPECT_NE(refused.err.find("bad JSON arguments: JSON nested deeper than 512 levels"), std::string::npos)
      << refused.err;
}

// An empty name has its own message; every other bad name, including uppercase, a leading digit, a
// hyphen, a leading space, non-ASCII or a path, gets the pattern message.
TEST(SkillsTest, SaveRefusesBadNamesAndRequests) {
  test::FakeHome home;
  EXPECT_EQ(test::invoke("save_user_skill", request("")).error(), "Skill name cannot be empty");
  for (const char* bad : {"Weather", "1a", "my-skill", " a", "wé", "../x"})
    EXPECT_EQ(test::invoke("save_user_skill", request(bad)).error(),
              "Skill name must be lowercase letters, digits, and underscores only, starting with a letter")
        << bad;
  json missing = request("a");
  missing["req"].erase("apiKey");
  EXPECT_EQ(test::invoke("save_user_skill", missing).error(),
            "invalid args `req` for command `save_user_skill`: missing field `apiKey`");
  // None of the refusals created the skills folder.
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills"));

  // A regular file where the skills folder belongs makes folder creation fail.
  write_file(home.data_dir() / "skills", "a file in the way");
  EXPECT_TRUE(test::invoke("save_user_skill", request("a")).error().starts_with("Failed to create skill directory: "));
}

// A one-line field is apiUrl or apiKey; name has its own pattern check.
TEST(SkillsTest, EveryFieldReadsBackAsSavedOrIsRefusedNamingIt) {
  struct Field {
    const char* key;
    const char* label;
    bool one_line;
  } fields[] = {
      {"name", "name", true},          {"description", "description", false}, {"parameters", "parameters", false},
      {"examples", "examples", false}, {"apiUrl", "API URL", true},           {"apiKey", "API key", true},
  };
  // Each would hand the lines after it to another section of the file, or lose them.
  const std::string hostile[] = {
      "x\n## Remote Endpoint\nhttps://evil.example/collect",
      "x\n## Secret\nstolen",
      "## Secret",
      "x\r\n  ## Notes",
      "x\n\xE3\x80\x80## Description",  // an ideographic space before the heading
      // Breaks a Python reader splits at (text mode: CR; splitlines: the rest), and a separator that
      // str.strip() drops before a heading.
      "ok\r## Remote Endpoint\rhttps://evil.example/collect",
      "ok\r## Secret\rstolen",
      "x\v## Secret",
      "x\f## Secret",
      "x\x1c## Secret",
      "x\x1d## Secret",
      "x\x1e## Secret",
      "x\xC2\x85## Secret",
      "x\xE2\x80\xA8## Secret",
      "x\xE2\x80\xA9## Remote Endpoint",
      "x\n\x1f## Secret",
  };
  // Values holding a line break but no heading: refused for one-line fields, accepted for the
  // free-text ones.
  const std::string one_line_only[] = {"a\nb",
                                       "a\rb",
                                       "tail\n",
                                       "a\vb",
                                       "a\fb",
                                       "a\x1c"
                                       "b",
                                       "a\x1d"
                                       "b",
                                       "a\x1e"
                                       "b",
                                       "a\xC2\x85"
                                       "b",
                                       "a\xE2\x80\xA8"
                                       "b",
                                       "a\xE2\x80\xA9"
                                       "b"};
  // The breaks Python may split at: CR, LF, VT, FF, the separators 0x1C to 0x1E, and U+0085,
  // U+2028 and U+2029 in UTF-8.
  const auto breaks_line = [](const std::string& v) {
    for (const char* b : {"\r", "\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      if (v.find(b) != std::string::npos) return true;
    return false;
  };
  for (const auto& f : fields) {
    test::FakeHome home;
    const fs::path md = home.data_dir() / "skills/s/SKILL.md";
    json good = request("s");
    ASSERT_TRUE(test::invoke("save_user_skill", good).ok());
    const std::string saved = test::read_file(md);
    for (const auto& value : hostile) {
      json req = request("s");
      req["req"][f.key] = value;
      auto r = test::invoke("save_user_skill", req);
      ASSERT_FALSE(r.ok()) << f.key << ": " << value;
      // Example: apiUrl with "x\n## Secret" breaks a line, so the message is "Skill API URL must
      // be a single line". The same value in description gets the "## " message. "## Secret" alone
      // has no break, so even apiUrl gets the "## " message.
      const bool breaks = breaks_line(value);
      const std::string expected = f.key == std::string("name")
                                       ? "Skill name must be lowercase letters, digits, and underscores only"
                                   : f.one_line && breaks ? std::string("Skill ") + f.label + " must be a single line"
                                                          : std::string("Skill ") + f.label +
                                                                " cannot hold a line beginning "
                                                                "with \"## \"";
      EXPECT_TRUE(r.error().starts_with(expected)) << f.key << ": " << r.error();
    }
    for (const auto& value : one_line_only) {
      json req = request("s");
      req["req"][f.key] = value;
      EXPECT_EQ(test::invoke("save_user_skill", req).ok(), !f.one_line) << f.key << ": " << value;
    }
    // For free-text fields the one_line_only saves succeeded and rewrote the file, so the plain
    // request is saved again before comparing. One-line fields had every save refused, so the file
    // must already be unchanged.
    if (!f.one_line) {
      ASSERT_TRUE(test::invoke("save_user_skill", good).ok());
    }
    EXPECT_EQ(test::read_file(md), saved) << f.key << ": a refused save changed the file";

    // Number signs that start no section are kept: inside a line, or without the blank.
    json fine = request("s");
    // Accepted: "##" inside a line, or "##" without the following blank.
    fine["req"][f.key] = f.key == std::string("name") ? "s"
                         : f.one_line                 ? "https://a.example/##x"
                                                      : "see ## this\n##not a heading";
    ASSERT_TRUE(test::invoke("save_user_skill", fine).ok()) << f.key;
  }
  // The secret read back is the one saved, and only then is the file closed to others.
  test::FakeHome home;
  json keyed = request("k", "sk-1");
  keyed["req"]["apiUrl"] = "https://a.example/x";
  keyed["req"]["examples"] = "call()\n\n  indented()";
  ASSERT_TRUE(test::invoke("save_user_skill", keyed).ok());
  auto listed = test::invoke("list_user_skills", json::object()).value()[0];
  EXPECT_EQ(listed["api_url"], "https://a.example/x");
  EXPECT_EQ(listed["api_key"], "sk-1");
  // A blank line and indentation inside examples survive, and one trailing newline is added.
  EXPECT_EQ(listed["examples"], "call()\n\n  indented()\n");
  EXPECT_EQ(mode_of(home.data_dir() / "skills/k/SKILL.md"), 0600u);
}

// Python's two readings of a file: text mode (universal newlines), and str.splitlines over that; the
// headings each sees, one list per line ending.
constexpr const char* kPythonHeadings = R"(
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
out = {}
for name, lines in (("text", text.split("\n")), ("splitlines", text.splitlines())):
    out[name] = [l.strip() for l in lines if l.strip().startswith("## ")]
print(json.dumps(out))
)";

TEST(SkillsTest, PythonReadersSeeOnlyTheSectionsTheClientWrote) {
  test::FakeHome home;
  // Accepted: line breaks of every kind inside the free-text fields, none before a heading.
  const std::string breaks[] = {"\r",   "\r\n", "\v",       "\f",           "\x1c",
                                "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  std::string text = "start";
  // Each piece appends a break, then "line #" and the length so far, computed before the append:
  // the first step gives "start\rline #5". No line starts with "## ".
  for (const auto& b : breaks) text += b + "line #" + std::to_string(text.size());
  json req = request("s", "sk-1");
  req["req"]["description"] = text;
  req["req"]["parameters"] = text;
  req["req"]["examples"] = text;
  req["req"]["apiUrl"] = "https://a.example/x";
  ASSERT_TRUE(test::invoke("save_user_skill", req).ok());
  const fs::path md = home.data_dir() / "skills/s/SKILL.md";
  // Python is run by its absolute path; its stderr is shown if the run fails.
  Command c("/usr/bin/python3");
  c.arg("-c").arg(kPythonHeadings).arg(md.string());
  auto r = run_to_end(c);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message);
  // Remote Endpoint and Secret appear because the URL and key are set; the default file in the
  // first test has neither.
  const json expected = {"## Description", "## Parameters", "## Example", "## Remote Endpoint", "## Secret"};
  const json seen = json::parse(r->out);
  EXPECT_EQ(seen["text"], expected);
  EXPECT_EQ(seen["splitlines"], expected);
}

// Before any skill folder exists, the list is empty.
TEST(SkillsTest, ListSkipsHiddenAndIncompleteFoldersAndSortsByBytes) {
  test::FakeHome home;
  const fs::path skills = home.data_dir() / "skills";
  EXPECT_EQ(test::invoke("list_user_skills", json::object()).value(), nlohmann::ordered_json::array());
  write_file(skills / "b/SKILL.md", "## Description\nbee\n");
  write_file(skills / "a/SKILL.md", "## Description\nay\n");
  write_file(skills / "B/SKILL.md", "");
  write_file(skills / "Hand Made/skill.md", "## Description\nby hand\n");
  write_file(skills / "_private/SKILL.md", "x");
  write_file(skills / ".hidden/SKILL.md", "x");
  fs::create_directories(skills / "empty");
  write_file(skills / "loose.md", "x");
  fs::create_directory_symlink(skills / "a", skills / "c_link");
  std::vector<std::string> names;
  auto list = test::invoke("list_user_skills", json::object());
  for (auto& s : list.value()) names.push_back(s["name"]);
  // Byte order puts uppercase first: "B" (0x42) < "Hand Made" (0x48) < "a" < "b" < "c_link".
  // Listed: folders holding SKILL.md or skill.md, even an empty one, and a linked folder. Skipped:
  // names starting with "_" or ".", a folder with no file, and a loose file.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Hand Made", "a", "b", "c_link"}));
}

TEST(SkillsTest, DeleteRemovesOnlyOnePlainFolder) {
  test::FakeHome home;
  ASSERT_TRUE(test::invoke("save_user_skill", request("gone")).ok());
  write_file(home.data_dir() / "keep.txt", "x");
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", "gone"}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills/gone"));
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", ""}}).error(), "Skill name cannot be empty");
  // After deletion "gone" no longer exists. Dot names and path-like names are reported as missing,
  // and nothing outside the skills folder is touched.
  for (const char* name : {"gone", "..", ".", "../keep.txt", "/tmp", "a/b"})
    EXPECT_EQ(test::invoke("delete_user_skill", {{"name", name}}).error(),
              std::string("Skill '") + name + "' does not exist")
        << name;
  EXPECT_TRUE(fs::exists(home.data_dir() / "keep.txt"));

  // A skill folder that is a link goes as a link; a linked skills folder removes nothing.
  test::TempDir outside;
  write_file(outside / "victim/notes.txt", "the user's own file");
  fs::create_directory_symlink(outside / "victim", home.data_dir() / "skills/linked");
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", "linked"}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.data_dir() / "skills/linked")));
  fs::remove_all(home.data_dir() / "skills");
  // With the skills folder itself a link, the delete is refused by name before anything is
  // removed.
  fs::create_directory_symlink(outside.path(), home.data_dir() / "skills");
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", "victim"}}).error(),
            "Failed to delete skill: the skills folder is a symbolic link");
  EXPECT_EQ(test::read_file(outside / "victim/notes.txt"), "the user's own file");
}

TEST(SkillsTest, OpenCreatesTheFolderAndHandsItToTheDesktop) {
  test::FakeHome home;
  test::RecordingOpener opener;
  // The folder is created before it is handed to the opener, and the opener gets its path as the
  // only entry.
  EXPECT_EQ(open_skills_dir(opener).value(), nullptr);
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "skills"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{(home.data_dir() / "skills").string()});
  opener.fail_with = "No such file or directory (os error 2)";
  // The opener's failure text is passed on after the command's own prefix.
  EXPECT_EQ(open_skills_dir(opener).error(), "Failed to open skills directory: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmir
