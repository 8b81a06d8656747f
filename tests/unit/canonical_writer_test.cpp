// The canonical writer of standard-output events against the definition it stands in for: parse with
// nlohmann::json, add the session, dump. Every payload must be the same bytes.
#include "base/json/canonical_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "base/json/util.h"
#include "commands/tasks/task_output.h"

namespace velmir {
namespace {

using nlohmann::json;

const std::string kTrickyLines[] = {
    // Keys out of order, nested, duplicated; the session key present, absent, null, escaped.
    R"({"type": "tool_progress", "state": "building", "name": "write_file", "chars": 0})",
    R"({"b":{"z":1,"a":{"y":[3,{"d":1,"c":2}],"x":null}},"a":[]})",
    R"({"a":1,"a":2,"b":3,"a":{"k":1}})",
    R"({"session_id":1,"session_id":null})",
    R"({"session_id":null,"type":"x"})",
    R"({"sess\u0069on_id":"kept","type":"x"})",
    R"({"":0," ":1,"\u0000":2,"\u00e9":3,"e\u0301":4,"Z":5,"a":6})",
    R"({"\u00ff":1,"\u0100":2,"\ud83d\ude00":3,"\uffff":4})",
    R"({"t":1,"s":2,"r":3,"q":4,"p":5,"o":6,"n":7,"m":8,"l":9,"k":10,"j":11,"i":12,"h":13,"g":14,"f":15,"e":16,"d":17,"c":18,"b":19,"a":20,"m":{"z":1,"y":2},"b":null})",
    R"({})",
    R"([])",
    R"([{}, [], [[]], {"a": {}}])",
    // Objects of scalars only (the common event): escapes and raw UTF-8 in values, integers kept as
    // written or respelt, literals, duplicates (a dropped one still judged), seventeen members, ends cut
    // inside a value.
    R"({"z":"a\nb\u00e9\"","a":"\u0041","m":"é\/"})",
    R"({"n":-0,"m":-5,"o":123456789012345678,"p":1234567890123456789,"q":-123456789012345678,"r":-0.0})",
    R"({"b":true,"a":null,"c":false,"b":1})",
    R"({"a":truex})",
    std::string("{\"k\":\"nul\0\",\"k\":1}", 18),
    R"({"k":1e400,"k":1})",
    R"({"a":1e400})",
    R"({"q":1,"p":2,"o":3,"n":4,"m":5,"l":6,"k":7,"j":8,"i":9,"h":10,"g":11,"f":12,"e":13,"d":14,"c":15,"b":16,"a":17})",
    R"({"a":"ab\)",
    R"({"a":"ab)",
    R"({"a":"\u00)",
    R"({"a":1,"b")",
    R"({"a" )",
    // Strings: every escape, \u forms, control characters, raw UTF-8, U+007F, U+2028.
    R"({"s":"\" \\ \/ \b \f \n \r \t"})",
    R"({"s":"\u0041\u00e9\u4e2d\uD83D\uDE00\ud83d\ude00\u001f\u0000\u007f\u2028"})",
    R"({"s":"\u000B\u0001\u0008\u000c\u000A\u005C\u0022\u002F"})",
    "{\"s\":\"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \x7F\xE2\x80\xA8\"}",
    R"({"content": "\u5199\u5165\u6587\u4ef6 done\n\ttab"})",
    // Numbers: integers at the 64-bit edges and past them, negative zero, floats of every shape.
    R"([0,-0,1,-1,9223372036854775807,-9223372036854775808,-9223372036854775809])",
    R"([18446744073709551615,18446744073709551616,123456789012345678901234567890])",
    R"([0.0,-0.0,1.0,1.5,-1.5,0.1,1e5,1E5,1e-5,1e+300,1.7976931348623157e308,5e-324,2.2250738585072014e-308])",
    R"([1e-7,123.456e2,0.000001,100000000000000000000.0,1e15,1e16,1e17,3.141592653589793])",
    R"([1e400,-1e400])",
    R"([1e-400,2.4e-324])",
    R"([true,false,null])",
    // Whitespace where JSON allows it, including a carriage return inside.
    "{ \"a\" :\t[ 1 ,\r2 ] , \"b\" : { } }  \t",
    // Not JSON, or not all of it: these become output events.
    R"({"a":1} trailing)",
    R"({"a":1}{"b":2})",
    R"({"a":01})",
    R"({"a":1.})",
    R"({"a":.5})",
    R"({"a":+1})",
    R"({"a":-})",
    R"({"a":1e})",
    R"({"a":tru})",
    R"({"a":True})",
    R"({"a":NaN})",
    R"({"a":"\x"})",
    R"({"a":"\u12"})",
    R"({"a":"\ud800"})",
    R"({"a":"\ud800\u0041"})",
    R"({"a":"\udc00"})",
    R"({"a":"\uD83D\\uDE00"})",
    "{\"a\":\"tab\tinside\"}",
    std::string("{\"a\":\"nul\0inside\"}", 18),
    std::string("{\"a\":1}\0", 8),
    std::string("{\"a\":1} \0 more", 13),
    R"({"a":1,})",
    R"({"a" 1})",
    R"({a:1})",
    R"({'a':1})",
    R"([1,2)",
    R"([1 2])",
    R"({"a":[1,2}})",
    R"([INFO] starting)",
    "{",
    "[",
    // Invalid UTF-8: inside strings, in keys, overlong, surrogate halves, past U+10FFFF, truncated.
    "{\"k\":\"\xFF\"}",
    "{\"\xC3\":1}",
    "{\"k\":\"\xC0\xAF\"}",
    "{\"k\":\"\xED\xA0\x80\"}",
    "{\"k\":\"\xF4\x90\x80\x80\"}",
    "{\"k\":\"\xE4\xB8\"}",
    "[\"\xF0\x9F\x98\"]",
    "{\"k\":1}\xFF",
    // Line ends and text lines.
    "{\"a\":1}\r\r",
    "\r",
    "",
    "DEBUG: internal",
    " DEBUG: internal",
    std::string("a\0b", 3),
    "plain \"quoted\" \\ text\twith\x01"
    "controls \xE4\xB8\xAD",
    "caf\xC3",
    // The client's own types, tagged, forged or nested.
    R"({"type":"done","run_tag":"t","session_id":"s"})",
    R"({"type":"error","run_tag":"x"})",
    R"({"type":"\u0063omplete"})",
    R"({"type":"tool_result","content":[{"type":"session_created"}]})",
};

TEST(CanonicalJsonTest, PayloadsAreTheTreePathsBytes) {
  for (const std::string session : {"", "s1", "bench-session", "\xE4\xB8\xAD \"q\""}) {
    StdoutEvents fast(session, "t");
    for (const auto& line : kTrickyLines) {
      auto expected = stdout_line_event_via_tree(line, session, "t");
      auto got = fast.event(line);
      ASSERT_EQ(got.has_value(), expected.has_value()) << line;
      if (got) {
        EXPECT_EQ(*got, *expected) << "line: " << line << " session: " << session;
      }
    }
  }
}

TEST(CanonicalJsonTest, RejectsWhatTheReaderRejectsAndLeavesOutUntouched) {
  CanonicalJson writer;
  for (const auto& line : kTrickyLines) {
    std::string out = "kept";
    const bool parsed = !json::parse(line, nullptr, false).is_discarded();
    if (writer.write(line, out)) {
      ASSERT_TRUE(parsed) << line;
      EXPECT_EQ(out, "kept" + dump_json(json::parse(line))) << line;
    } else {
      EXPECT_EQ(out, "kept") << line;
      // Left to the tree: underflowing numbers, and a NUL after the value (the reader stops there).
      const bool left_to_tree = line.find("e-400") != std::string::npos || line.find('\0') != std::string::npos;
      EXPECT_TRUE(!parsed || left_to_tree) << "valid but refused: " << line;
    }
  }
}

TEST(CanonicalJsonTest, DeepNestingIsLeftToTheTreePath) {
  const std::string shallow = std::string(200, '[') + std::string(200, ']');
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  CanonicalJson writer;
  std::string out;
  EXPECT_TRUE(writer.write(shallow, out));
  EXPECT_EQ(out, shallow);
  out.clear();
  EXPECT_FALSE(writer.write(deep, out));
  EXPECT_EQ(stdout_line_event(deep, "s1"), stdout_line_event_via_tree(deep, "s1"));
}

TEST(AppendJsonStringTest, EscapesAsTheWriterDoes) {
  for (std::string text : {std::string("plain"), std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11),
                           std::string("nul\0x", 5), std::string("\xE4\xB8\xAD\xF0\x9F\x98\x80")}) {
    std::string out;
    append_json_string(text, out);
    EXPECT_EQ(out, dump_json(json(text))) << text;
  }
}

}  // namespace
}  // namespace velmir
