#pragma once
// JSON text checked and walked without building a tree: values skipped as nlohmann's reader would read
// them, or stricter, so whatever a scan lets through the reader accepts too; and the places of a
// top-level array's elements. The grammar's pieces are in lexer.h.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::json_scan {

// Skips the string literal at p (on its opening quote), p then after it, its decoded text appended to
// decoded when given; false when it is not a valid literal.
bool skip_string(const char*& p, const char* end, std::string* decoded = nullptr);
// Skips `"key" :` inside an object (white space before it included), the key decoded into decoded when
// given; false when that is not what is there.
bool skip_key(const char*& p, const char* end, std::string* decoded = nullptr);
// Skips one value (white space before it included), nesting followed on `open` rather than the stack;
// false when it is not a valid value.
bool skip_value(const char*& p, const char* end, std::vector<char>& open);
// Skips the array at p (on its bracket), each element's text appended to elements; false when invalid.
bool skip_elements(const char*& p, const char* end, std::vector<std::string_view>& elements, std::vector<char>& open);

// Byte offsets where the top-level array's elements start, in a text the reader has accepted (for the
// place of an error in a message); empty when the text is no array.
std::vector<size_t> element_offsets(std::string_view text);

struct RepeatedMember {
  std::string key;   // the repeated key
  int element = -1;  // the index of its element; -1 when no element repeats one
};
// The first element of the top-level array that is an object holding one of keys twice, found in one
// pass and without building a tree; element -1 when none does or the text is not JSON.
RepeatedMember first_repeated_member(std::string_view text, std::initializer_list<std::string_view> keys);

}  // namespace velmir::json_scan
