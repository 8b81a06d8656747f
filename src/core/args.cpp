/*
 * Reads typed values from a call's JSON arguments and turns each wrong value into a message that
 * names the key, the command and what was found. Every Args reader looks its key up with find and
 * treats a missing or null optional as empty. It then checks the JSON type before converting, and
 * integers go through read_integer, which range-checks them against the target type.
 * parse_command_args parses the text twice: once into a tree, and once through DuplicateFinder.
 * Each nested object the finder reports is replaced by a binary value tagged kDuplicateMark, which
 * required_record turns back into a "duplicate field" error through duplicate_field.
 */
#include "core/args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/json/util.h"
#include "base/text.h"

namespace velmir {

using nlohmann::json;

namespace {

// Fixed notation with ".0" added when no point appears, so 2.0 reads "2.0" and not "2"; 400 bytes
// hold the fixed form of any finite double, even the smallest subnormal's.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string int_range_message(const json& v, const char* type) {
  // Printed from the stored sign, so an unsigned value beyond int64's range still shows exactly.
  std::string n = v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
  return "invalid value: integer `" + n + "`, expected " + type;
}

// Non-negative JSON integers are stored unsigned and checked only against T's maximum; negative
// ones are checked against T's minimum, or against zero for an unsigned T. For example, -1 read as
// usize gives "invalid value: integer `-1`, expected usize", and 3000000000 read as i32 fails
// because it exceeds 2147483647.
template <class T>
Result<std::optional<T>> read_integer(const Args& a, const json* v, const char* key, const char* type) {
  if (!v || v->is_null()) return std::optional<T>{};
  // A float such as 2.0 is refused here, since it is not a JSON integer.
  if (!v->is_number_integer()) return make_error(a.wrap(key, invalid_type(*v, type)));
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return make_error(a.wrap(key, int_range_message<T>(*v, type)));
    return std::optional<T>(static_cast<T>(u));
  }
  int64_t i = v->get<int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (i < 0) return make_error(a.wrap(key, int_range_message<T>(*v, type)));
  } else {
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return make_error(a.wrap(key, int_range_message<T>(*v, type)));
  }
  return std::optional<T>(static_cast<T>(i));
}

}  // namespace

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted_form(std::string_view(v.get_ref<const std::string&>()));
    case json::value_t::array: return "sequence";
    case json::value_t::object:
    case json::value_t::binary: return "map";  // binary: only ever a mark for an object with a repeated member
    default: return "unexpected value";
  }
}

std::string invalid_type(const json& v, const std::string& expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

std::string Args::wrap(const char* key, const std::string& message) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message;
}

// When the arguments are not an object (an array or null), every key reads as missing.
const json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> Args::required_text(const char* key) const {
  const json* v = find(key);
  if (!v) return make_error(wrap(key, "command " + command_ + " missing required key " + key));
  if (!v->is_string()) return make_error(wrap(key, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return make_error(wrap(key, invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<uint64_t>> Args::optional_count(const char* key) const {
  return read_integer<uint64_t>(*this, find(key), key, "usize");
}

// A missing key names the command, while a null gets the type message "invalid type: null,
// expected usize". Any other value goes through optional_count, which cannot come back empty here.
Result<uint64_t> Args::required_count(const char* key) const {
  const json* v = find(key);
  if (!v) return make_error(wrap(key, "command " + command_ + " missing required key " + key));
  if (v->is_null()) return make_error(wrap(key, invalid_type(*v, "usize")));
  auto n = optional_count(key);
  if (!n) return make_error(n.error());
  return *n.value();
}

Result<std::optional<int32_t>> Args::optional_i32(const char* key) const {
  return read_integer<int32_t>(*this, find(key), key, "i32");
}

Result<std::optional<int64_t>> Args::optional_i64(const char* key) const {
  return read_integer<int64_t>(*this, find(key), key, "i64");
}

Result<std::optional<double>> Args::optional_number(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return make_error(wrap(key, invalid_type(*v, "f64")));
  return std::optional<double>(v->get<double>());
}

Result<std::optional<bool>> Args::optional_flag(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return make_error(wrap(key, invalid_type(*v, "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

// The duplicate check must come first, because the mark is a binary value that would otherwise
// fail the type check as "invalid type: map".
Result<json> Args::required_record(const char* key, const char* type_name) const {
  const json* v = find(key);
  if (!v) return make_error(wrap(key, "command " + command_ + " missing required key " + key));
  if (auto repeated = duplicate_field(*v)) return make_error(wrap(key, "duplicate field `" + *repeated + "`"));
  if (!v->is_object() && !v->is_array())
    return make_error(wrap(key, invalid_type(*v, std::string("struct ") + type_name)));
  return *v;
}

// The message carries no key or command, so the caller wraps it; on an array, find yields end and
// the answer is "missing field".
Result<std::string> record_text_field(const json& record, const char* field) {
  auto it = record.find(field);
  if (it == record.end()) return make_error("missing field `" + std::string(field) + "`");
  if (!it->is_string()) return make_error(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace velmir

namespace velmir {
namespace {

// The binary subtype that tells a duplicate mark apart from any other binary value.
constexpr std::uint8_t kDuplicateMark = 0xD7;

// Finds the objects below the top level that repeat a member (the tree keeps only the last value, so
// the text is read a second time for this).
class DuplicateFinder : public nlohmann::json_sax<json> {
 public:
  struct Found {
    json::json_pointer at;
    std::string member;
    std::optional<std::string> top_key;  // the top-level member it lies under
  };
  // Reported in the order objects close, so an inner object comes before the objects that enclose
  // it.
  std::vector<Found> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    value();
    stack_.push_back(Frame{true});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // Below the top level, only the first repeated member of each object is kept; later repeats in
    // the same object leave it unchanged.
    if (!f.keys.insert(k).second) {
      if (stack_.size() == 1) {
        // The top level keeps the last value: what was found under the earlier one is gone.
        std::erase_if(found, [&](const Found& x) { return x.top_key == k; });
      } else if (!f.repeated) {
        f.repeated = k;
      }
    }
    f.key = k;
    return true;
  }
  bool end_object() override {
    if (stack_.back().repeated) {
      json::json_pointer at;
      // Each enclosing frame adds one step to the pointer: an object adds its current key, and an
      // array adds next_index - 1, the element this value is. In [{"a":1,"a":2}], the array
      // frame's next_index is 1, so the pointer is /0.
      for (size_t i = 0; i + 1 < stack_.size(); ++i) {
        if (stack_[i].object) at /= stack_[i].key;
        else at /= stack_[i].next_index - 1;
      }
      std::optional<std::string> top;
      // Left empty when the outermost value is an array, so no later top-level repeat can erase
      // the finding.
      if (stack_[0].object) top = stack_[0].key;
      found.push_back({std::move(at), *stack_.back().repeated, std::move(top)});
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    stack_.push_back(Frame{false});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One frame for each open object or array; object frames track keys and the first repeat, array
  // frames count their elements.
  struct Frame {
    bool object;
    std::string key;
    size_t next_index = 0;
    std::unordered_set<std::string> keys;
    std::optional<std::string> repeated;
  };
  // Called before an object or array pushes its own frame, so the element is counted in the
  // enclosing array.
  bool value() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().next_index;
    return true;
  }
  std::vector<Frame> stack_;
};

}  // namespace

json parse_command_args(std::string_view text) {
  // Text nested too deep is answered like text that is not JSON, before either parse runs.
  if (!json_nesting_within(text)) return json(json::value_t::discarded);
  json args = json::parse(text, nullptr, false);
  if (args.is_discarded()) return args;
  DuplicateFinder finder;
  json::sax_parse(text, &finder);
  for (auto& [at, member, top] : finder.found) {
    // A finding can point into a value that a later repeat of an enclosing member replaced; that
    // path no longer exists and is skipped. Marks for outer objects are written after inner ones
    // and overwrite them.
    if (!args.contains(at)) continue;
    args[at] = json::binary(json::binary_t::container_type(member.begin(), member.end()), kDuplicateMark);
  }
  return args;
}

// Only a binary value with this exact subtype counts; its bytes are the repeated member's name.
std::optional<std::string> duplicate_field(const json& v) {
  if (!v.is_binary() || !v.get_binary().has_subtype() || v.get_binary().subtype() != kDuplicateMark)
    return std::nullopt;
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace velmir
