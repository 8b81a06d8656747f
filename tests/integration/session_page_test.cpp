// get_session_messages writes the page from the file's text; every answer and error text must be the
// one the parsed tree gives, and the text path must really be taken for the files it can vouch for.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json/util.h"
#include "commands/sessions.h"
#include "commands/sessions/session_record.h"
#include "core/logging.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// text means message_page_text answered for every paging and tree means it refused every time;
// either means it answered some pagings and refused others.
enum class Path { text, tree, either };

struct Case {
  const char* name;
  std::string file;
  Path path;  // which path answers it
};

// For example, nested(3) is "[[[1]]]".
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Strings whose escapes and UTF-8 sit at every place within and across eight-byte steps.
std::string shifted_strings() {
  std::string out = "{\"messages\":[";
  // k runs from 0 to 17 in each of the five runs, so each escape and UTF-8 sequence moves through
  // more than two full eight-byte steps.
  for (int k = 0; k < 18; ++k) {
    const std::string run(static_cast<size_t>(k), 'x');
    if (k) out += ",";
    out += "\"" + run + "\\n" + run + "\xC3\xA9" + run + "\\\"" + run + "\\u00e9" + run + "\"";
  }
  return out + "]}";
}

std::vector<Case> cases() {
  // The members come in reverse order and "q" and "a" repeat, so the text path must keep the same
  // member order and choose the same value for a repeated key as the tree does.
  const std::string many_keys =
      R"({"q":1,"p":2,"o":3,"n":4,"m":5,"l":6,"k":7,"j":8,"i":9,"h":10,"g":11,"f":12,"e":13,"d":14,"c":15,"b":16,"a":17,"q":18,"a":19})";
  // The cases fall into groups: roots that are not a messages object (the page is still answered),
  // repeated or near "messages" keys, escapes, UTF-8 and numbers the text path must copy exactly,
  // malformed input it must leave to the tree, byte-order marks, and depth that matters only
  // inside the page.
  return {
      {"empty object", "{}", Path::text},
      {"object of blanks", " { \n } ", Path::text},
      {"no messages key", R"({"title":"t","count":3})", Path::text},
      {"messages not an array", R"({"messages":"text"})", Path::text},
      {"messages an object", R"({"messages":{"a":[1,2]}})", Path::text},
      {"messages null", R"({"messages":null})", Path::text},
      {"root array", R"([{"messages":[1]}])", Path::text},
      {"root string", R"("messages")", Path::text},
      {"root number", "12", Path::text},
      {"root literal", "null", Path::text},
      {"plain", R"({"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"ok"},3,"x",null]})",
       Path::text},
      {"last messages key wins", R"({"messages":[1,2],"x":0,"messages":[3]})", Path::text},
      {"last messages key wins over an array", R"({"messages":[1,2],"messages":"no"})", Path::text},
      {"array after a non-array", R"({"messages":7,"messages":[4,5,6]})", Path::text},
      {"escaped key is the same key", R"({"messag\u0065s":[1],"messages":[2,3],"m\u0065ssages":[4]})", Path::text},
      {"near keys", R"({"messages ":[1],"Messages":[2],"messages\u0000":[3],"message":[4]})", Path::text},
      {"nested unsorted keys and repeats",
       R"({"messages":[{"b":1,"a":{"d":[{"z":1,"y":2,"z":3}],"c":null},"b":2},{"":0,"A":1,"a":2,"é":3,"e":4}]})",
       Path::text},
      {"many keys", R"({"messages":[)" + many_keys + "," + many_keys + "]}", Path::text},
      {"escapes",
       R"({"messages":["\"\\\/\b\f\n\r\t","\u0000\u001f\u007f\u0080","\u00e9\u00E9\u20ac\uFFFF","\ud83d\ude00\uD83D\uDE00","a\u0022b"]})",
       Path::text},
      {"escapes and UTF-8 at every offset", shifted_strings(), Path::text},
      {"raw control character after a long run", "{\"messages\":[\"0123456789abcdef\x1f\"]}", Path::tree},
      {"raw UTF-8", "{\"messages\":[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\"]}", Path::text},
      {"numbers",
       R"({"messages":[0,-0,-0.0,1.0,1.50,1e2,1E+2,1e-2,0.1,1.5e300,18446744073709551615,18446744073709551616,)"
       R"(-9223372036854775808,-9223372036854775809,123456789012345678901234567890,4.9e-324,)"
       R"(2.2250738585072014e-308,1.7976931348623157e308,-1.7976931348623157e308,1e22,1e21,123.456e-7]})",
       Path::text},
      {"number out of range", R"({"messages":[1e400]})", Path::tree},
      {"negative number out of range", R"({"messages":[1],"x":-1e400})", Path::tree},
      {"integer out of range", "{\"messages\":[" + std::string(400, '9') + "]}", Path::tree},
      {"number below range", R"({"messages":[1e-400]})", Path::tree},
      {"leading zero", R"({"messages":[01]})", Path::tree},
      {"bare point", R"({"messages":[1.]})", Path::tree},
      {"no integer part", R"({"messages":[.5]})", Path::tree},
      {"plus sign", R"({"messages":[+1]})", Path::tree},
      {"lone minus", R"({"messages":[-]})", Path::tree},
      {"empty exponent", R"({"messages":[1e]})", Path::tree},
      {"lone high surrogate", R"({"messages":["\ud800"]})", Path::tree},
      {"high surrogate then letter", R"({"messages":["\ud800\u0041"]})", Path::tree},
      {"lone low surrogate", R"({"messages":["\udc00"]})", Path::tree},
      {"short escape", R"({"messages":["\u12"]})", Path::tree},
      {"unknown escape", R"({"messages":["\x41"]})", Path::tree},
      {"raw tab in a string", "{\"messages\":[\"a\tb\"]}", Path::tree},
      {"raw NUL in a string", std::string("{\"messages\":[\"a\0b\"]}", 18), Path::tree},
      {"NUL after the root", std::string("{}\0", 3), Path::tree},
      {"invalid UTF-8 in the page", "{\"messages\":[\"\xC3\x28\"]}", Path::tree},
      {"overlong form", "{\"messages\":[\"\xC0\x80\"]}", Path::tree},
      {"encoded surrogate", "{\"messages\":[\"\xED\xA0\x80\"]}", Path::tree},
      {"beyond U+10FFFF", "{\"messages\":[\"\xF4\x90\x80\x80\"]}", Path::tree},
      {"invalid UTF-8 in another key", "{\"t\xFF\":1,\"messages\":[]}", Path::tree},
      {"invalid UTF-8 outside strings", "{\"messages\":[]}\xFF", Path::tree},
      {"cut UTF-8 at the end", "{\"messages\":[\"\xE2\x82", Path::tree},
      {"empty file", "", Path::tree},
      {"blanks only", " \n\t\r ", Path::tree},
      {"trailing garbage", R"({"messages":[1]} x)", Path::tree},
      {"second root", R"({"messages":[1]}{})", Path::tree},
      {"trailing comma in the array", R"({"messages":[1,]})", Path::tree},
      {"trailing comma in the root", R"({"messages":[1],})", Path::tree},
      {"missing comma", R"({"messages":[1 2]})", Path::tree},
      {"missing colon", R"({"messages" [1]})", Path::tree},
      {"unquoted key", R"({messages:[1]})", Path::tree},
      {"single quotes", R"({'messages':[1]})", Path::tree},
      {"unterminated", R"({"messages":[{"a":1})", Path::tree},
      {"unterminated string", R"({"messages":["abc)", Path::tree},
      {"comment", R"({"messages":[1] /* c */})", Path::tree},
      {"bad literal", R"({"title":tru,"messages":[1]})", Path::tree},
      {"capital literal", R"({"messages":[True]})", Path::tree},
      {"invalid element past the page", R"({"messages":[1,2,3,{"a":}]})", Path::tree},
      {"invalid value after messages", R"({"messages":[1],"z":[1,2)", Path::tree},
      {"byte-order mark", "\xEF\xBB\xBF{\"messages\":[1,2]}", Path::text},
      {"byte-order mark and blanks", "\xEF\xBB\xBF \n{\"messages\":[1]} \n", Path::text},
      {"byte-order mark alone", "\xEF\xBB\xBF", Path::tree},
      {"broken byte-order mark", "\xEF\xBB{\"messages\":[1]}", Path::tree},
      {"byte-order mark after a blank", " \xEF\xBB\xBF{\"messages\":[1]}", Path::tree},
      {"blanks everywhere",
       " \t\r\n{ \n\"title\" :\t\"x\" , \"messages\" \t:\r [ 1 , { \"b\" : [ 2 , 3 ] , \"a\" : { } } , [ ] , \" s \" "
       "] , \"x\" : [ ] } \n",
       Path::text},
      // The canonical writer does not vouch for nesting past 256: only a page holding it is left to the tree.
      {"deep element", "{\"messages\":[0," + nested(300) + "]}", Path::either},
      {"deep value outside the page", "{\"other\":" + nested(2000) + ",\"messages\":[1]}", Path::text},
  };
}

struct Paging {
  // An absent offset or limit leaves the choice to the command; the pagings mix absent, zero,
  // small and uint64 max values, so that offset plus limit can exceed the range, as in {3, kMax}.
  std::optional<uint64_t> offset, limit;
};
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
const Paging kPagings[] = {{std::nullopt, std::nullopt},
                           {0, 0},
                           {1, std::nullopt},
                           {std::nullopt, 1},
                           {1, 2},
                           {3, kMax},
                           {5, 1},
                           {kMax, kMax},
                           {0, kMax},
                           {kMax, std::nullopt}};

// Prints an absent value as "none" in failure messages.
std::string some(std::optional<uint64_t> v) { return v ? std::to_string(*v) : "none"; }

class SessionPageTest : public ::testing::Test {
 protected:
  // Turns command logging off for each test. TearDown sets the level back to info, not to whatever
  // it was before.
  void SetUp() override { cmd_log().set_level(spdlog::level::off); }
  void TearDown() override { cmd_log().set_level(spdlog::level::info); }
  test::TempDir dir;
};

// What the command answered when it parsed every file into a tree: the read error, the parse error, or
// the page's text.
std::string tree_answer(const fs::path& file, const Paging& paging) {
  // Rebuilds the answer the tree path alone would give: the read prefix, the parse prefix, or the
  // page through dump_json. The "ok: " and "err: " marks keep an error text from ever equalling a
  // page.
  auto text = read_file_text(file);
  if (!text) return "err: Failed to read session: " + text.error();
  PageCounts counts;
  auto page = message_page_tree(text.value(), paging.offset, paging.limit, counts);
  if (!page) return "err: Failed to parse session: " + page.error();
  return "ok: " + dump_json(page.value());
}

std::string command_answer(const std::string& project, const Paging& paging) {
  // Session id "s" matches the file .velmir/sessions/s.json that the tests write under the project
  // folder.
  auto r = get_session_messages(project, "s", paging.offset, paging.limit);
  return r ? "ok: " + answer_text(r.value()) : "err: " + r.error();
}

TEST_F(SessionPageTest, AnswersMatchTheTreePathByteForByte) {
  const fs::path file = dir.path() / ".velmir/sessions/s.json";
  fs::create_directories(file.parent_path());
  for (const Case& c : cases()) {
    test::write_file(file, c.file);
    bool text_taken = false, tree_taken = false;
    for (const Paging& paging : kPagings) {
      const std::string where = std::string(c.name) + " offset " + some(paging.offset) + " limit " + some(paging.limit);
      // The command must equal the tree answer for every case and paging, whichever path it took
      // inside.
      EXPECT_EQ(command_answer(dir.path().string(), paging), tree_answer(file, paging)) << where;

      PageCounts text_counts, tree_counts;
      auto text = message_page_text(c.file, paging.offset, paging.limit, text_counts);
      auto tree = message_page_tree(c.file, paging.offset, paging.limit, tree_counts);
      (text ? text_taken : tree_taken) = true;
      if (!text) continue;
      // Whenever the text path answers, the tree must accept the same file, and the text and both
      // counts must match it exactly.
      ASSERT_TRUE(tree.ok()) << where << ": " << tree.error();
      EXPECT_EQ(*text, dump_json(tree.value())) << where;
      EXPECT_EQ(text_counts.count, tree_counts.count) << where;
      EXPECT_EQ(text_counts.total, tree_counts.total) << where;
    }
    // Checks the case's Path: for text, no paging fell back; for tree, no paging was answered by
    // text; for either, both happened.
    EXPECT_EQ(text_taken, c.path != Path::tree) << c.name;
    EXPECT_EQ(tree_taken, c.path != Path::text) << c.name;
  }
}

// The reader's own message, straight from nlohmann rather than from the command's tree path.
std::string reader_error(const std::string& text) {
  try {
    // On success it returns "parsed: …", which can never equal a "Failed to parse session: "
    // error, so an input that parses shows up as a mismatch.
    const auto value = ordered_json::parse(text);
    return "parsed: " + value.dump();
  } catch (const ordered_json::exception& e) {
    return e.what();
  }
}

TEST_F(SessionPageTest, ErrorTextsAreTheReadersOwn) {
  const fs::path file = dir.path() / ".velmir/sessions/s.json";
  fs::create_directories(file.parent_path());
  // The last input is broken only outside "messages", which shows the whole file is checked, not
  // just the page.
  const std::string not_json[] = {"{\"messages\":[1e400]}", "", "{\"messages\":[1]} x", "{\"messages\":[\"\\ud800\"]}",
                                  "{\"a\":[1,2,{\"b\":}],\"messages\":[]}"};
  for (const std::string& text : not_json) {
    test::write_file(file, text);
    auto r = get_session_messages(dir.path().string(), "s", std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "Failed to parse session: " + reader_error(text)) << text;
  }
  // A message nested past what the writers take is refused instead of overflowing the stack; the same
  // depth outside the page is only checked, never built into a tree.
  test::write_file(file, "{\"messages\":[" + nested(200000) + "]}");
  auto deep = get_session_messages(dir.path().string(), "s", std::nullopt, std::nullopt);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "Failed to parse session: JSON nested deeper than 512 levels");
  // The same depth beside the page is accepted. The page gets offset 0 and a limit equal to the
  // total of 1, and the answer's members are sorted.
  test::write_file(file, "{\"other\":" + nested(200000) + ",\"messages\":[1]}");
  auto beside = get_session_messages(dir.path().string(), "s", std::nullopt, std::nullopt);
  ASSERT_TRUE(beside.ok()) << beside.error();
  EXPECT_EQ(answer_text(beside.value()), R"({"limit":1,"messages":[1],"offset":0,"total":1})");
  // Invalid UTF-8 is a read error, also where the JSON around it is broken too.
  for (const std::string text : {"{\"messages\":[\"\xC3\x28\"]}", "{\"messages\":[\xFF"}) {
    test::write_file(file, text);
    auto r = get_session_messages(dir.path().string(), "s", std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "Failed to read session: stream did not contain valid UTF-8") << text;
  }
}

TEST_F(SessionPageTest, TheWindowAndVelmirInvokeSendTheWrittenText) {
  const fs::path file = dir.path() / ".velmir/sessions/s.json";
  fs::create_directories(file.parent_path());
  test::write_file(file, R"({"messages": [{"role": "user", "content": "h\u00e9", "b": 1.50}, 2]})");
  const std::string expected =
      R"({"limit":2,"messages":[{"b":1.5,"content":"hé","role":"user"},2],"offset":0,"total":2})";
  auto r = get_session_messages(dir.path().string(), "s", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  // The command returns a ready-made JSON text, not a tree to serialise.
  EXPECT_TRUE(is_json_text_answer(r.value()));
  EXPECT_EQ(answer_text(r.value()), expected);

  auto run = test::run_velmir_invoke(
      {"get_session_messages", ordered_json({{"projectPath", dir.path().string()}, {"sessionId", "s"}}).dump()});
  ASSERT_EQ(run.lines.size(), 1u);
  // The single output line wraps that same text under "ok", after "command". Comparing dump()
  // output shows the text passes through unchanged.
  EXPECT_EQ(run.lines[0].dump(), R"({"command":"get_session_messages","ok":)" + expected + "}");
}

// A string of `bytes` bytes of JSON text whose escapes, UTF-8 sequences and escaped surrogate pairs fall
// at every place relative to a piece's end.
std::string long_text(size_t bytes, size_t shift) {
  // The string starts with `shift` 'y' bytes and grows by whole units only, so it can run up to
  // one unit past `bytes` and never ends inside an escape or sequence.
  const std::string unit = "ab\\n\xC3\xA9\\ud83d\\ude00\xF0\x9F\x98\x80\\\"x\\u00e9\xE2\x82\xAC";
  std::string out(shift, 'y');
  while (out.size() < bytes) out += unit;
  return out;
}

// The value a path leads to inside a message.
ordered_json& at_path(ordered_json& message, const ordered_json& path) {
  ordered_json* v = &message;
  // A string key indexes an object and a number indexes an array; non-const operator[] inserts
  // missing entries, so a wrong path yields null rather than throwing.
  for (const auto& key : path) v = key.is_string() ? &(*v)[key.get<std::string>()] : &(*v)[key.get<size_t>()];
  return *v;
}

TEST_F(SessionPageTest, LongStringsAreCutAndTheirRestReadInPieces) {
  const fs::path file = dir.path() / ".velmir/sessions/s.json";
  fs::create_directories(file.parent_path());
  // Three long strings of 5, 3 and 9 MiB with shifts 0, 7 and 3: message 1's content, message 2's
  // tool-call arguments, and message 3, which is itself a string.
  const std::string text =
      R"({"messages":[{"role":"user","content":"hi"},{"role":"tool","tool_call_id":"c","content":")" +
      long_text(5u << 20, 0) + R"("},{"role":"assistant","tool_calls":[{"function":{"name":"w","arguments":")" +
      long_text(3u << 20, 7) + R"("}}]},")" + long_text(9u << 20, 3) + R"("]})";
  test::write_file(file, text);
  const std::string project = dir.path().string();

  // Without a text limit the page is the whole one, as before.
  EXPECT_EQ(command_answer(project, {std::nullopt, std::nullopt}), tree_answer(file, {std::nullopt, std::nullopt}));

  // The fifth argument, a text limit of 1, makes the page keep a head of each long string and
  // describe the rest in "cut".
  auto r = get_session_messages(project, "s", std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string answer = answer_text(r.value());
  EXPECT_LT(answer.size(), 7u << 20);  // three strings of 2 MiB at most, not 17 MiB
  auto page = ordered_json::parse(answer);
  ASSERT_TRUE(page.contains("cut"));
  const auto cuts = page["cut"];
  page.erase("cut");
  // One cut per long string. Message 3's path is empty because the string is the message itself,
  // and message 0 has no cut because "hi" is short.
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0]["path"].dump(), R"(["content"])");
  EXPECT_EQ(cuts[1]["path"].dump(), R"(["tool_calls",0,"function","arguments"])");
  EXPECT_EQ(cuts[2]["path"].dump(), "[]");
  EXPECT_EQ(cuts[0]["message"], 1);
  EXPECT_EQ(cuts[2]["message"], 3);

  size_t pieces = 0;
  for (const auto& cut : cuts) {
    ordered_json& value = at_path(page["messages"][cut["message"].get<size_t>()], cut["path"]);
    std::string whole = value.get<std::string>();
    // Each read returns text from `from` onward and a next offset, which must grow so the loop
    // ends; appending every piece to the kept head rebuilds the whole string.
    for (uint64_t from = cut["from"]; from < cut["to"];) {
      auto piece = get_session_text(project, "s", from, cut["to"], cut["stamp"]);
      ASSERT_TRUE(piece.ok()) << piece.error();
      const auto read = ordered_json::parse(answer_text(piece.value()));
      ASSERT_GT(read["next"].get<uint64_t>(), from);
      whole += read["text"].get<std::string>();
      from = read["next"];
      ++pieces;
    }
    value = whole;
  }
  // At least six pieces across the three strings show that the rest is not handed back in a single
  // read per string.
  EXPECT_GE(pieces, 6u);
  PageCounts counts;
  // Once spliced, with "cut" removed, the page must equal the tree's unlimited page for the same
  // text.
  EXPECT_EQ(dump_json(page), dump_json(message_page_tree(text, std::nullopt, std::nullopt, counts).value()));

  // Offsets that are not a string's rest, another file's name, or a file changed since are refused.
  const auto& cut = cuts[0];
  const uint64_t from = cut["from"], to = cut["to"];
  const std::string stamp = cut["stamp"];
  // On an unexpected success it returns the first 40 characters of the answer, so the mismatch is
  // readable.
  const auto refusal = [&](uint64_t a, uint64_t b, const std::string& id = "s") {
    auto read = get_session_text(project, id, a, b, stamp);
    return read.ok() ? "answered " + answer_text(read.value()).substr(0, 40) : read.error();
  };
  // A range inside the string but not at the cut's start, a reversed range, and the file's first
  // bytes are all refused.
  EXPECT_EQ(refusal(to - 10, to - 1), "Failed to read session: no text there");
  EXPECT_EQ(refusal(to, from), "Failed to read session: no text there");
  EXPECT_EQ(refusal(0, 40), "Failed to read session: no text there");
  // An id with a path separator is refused as an id, without the read prefix.
  EXPECT_EQ(refusal(from, to, "../s"), "invalid session id");
  // A single added space changes the file, so the old stamp no longer matches.
  test::write_file(file, text + " ");
  EXPECT_EQ(refusal(from, to), "Failed to read session: the file has changed");
}

}  // namespace
}  // namespace velmir
