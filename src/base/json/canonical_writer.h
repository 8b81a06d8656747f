#pragma once
// JSON texts rewritten in the form nlohmann::json gives them after parse and dump (compact, object keys
// in byte order, the last of duplicate keys kept, numbers and escapes as its writer spells them),
// without building the tree: the event path does this for every line a task's child prints.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmir {

// Appends `text` to a JSON string literal in out, escaped as nlohmann's writer escapes (quote,
// backslash and control characters; everything else as it is). text must be valid UTF-8.
void append_json_string(std::string_view text, std::string& out);

// Appends a finite number as nlohmann's writer spells it ("0.1", "1.0", "1e+100").
void append_json_double(double value, std::string& out);

class CanonicalJson {
 public:
  // Appends to out what dump_json(nlohmann::json::parse(text)) gives. When the value is an object and
  // add_key is not empty, the member add_key: add_value is set in it first (added, or replacing the
  // object's own), add_value being one serialised JSON value. False when the text is not valid JSON, holds invalid
  // UTF-8, or is one this writer does not vouch for (nesting deeper than 256, a number out of double's range); out is
  // then left as it was and the caller must take the tree path.
  bool write(std::string_view text, std::string& out, std::string_view add_key = {}, std::string_view add_value = {});

 private:
  struct Member {
    uint32_t key_pos, key_len;  // decoded key in keys_
    size_t begin, end;          // `"key":value` in out
  };
  struct Frame {
    bool object;
    size_t out_start;     // the bracket in out
    size_t first_member;  // index into members_
  };

  bool write_flat(std::string_view text, std::string& out, std::string_view add_key, std::string_view add_value);
  bool member_key(const char*& p, const char* end, std::string& out);
  void close_object(std::string& out, std::string_view add_key, std::string_view add_value);
  std::string_view key(const Member& m) const { return std::string_view(keys_).substr(m.key_pos, m.key_len); }

  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::vector<uint32_t> order_;
  std::string keys_;
  std::string scratch_;
};

}  // namespace velmir
