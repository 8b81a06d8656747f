#pragma once
// Readers of a command's named JSON arguments. Their messages are the command bridge's own
// wording ("invalid type: integer `5`, expected a string"); the wrapper names key and command.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace velmir {

// "integer `5`", "floating point `2.5`", "boolean `true`", "string \"x\"", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& v, const std::string& expected);

class Args {
 public:
  // Reads `args` in place: it must outlive the Args, so a temporary is refused.
  Args(const std::string& command, const nlohmann::json& args) : command_(command), args_(args) {}
  Args(const std::string& command, nlohmann::json&& args) = delete;

  Result<std::string> required_text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<std::optional<uint64_t>> optional_count(const char* key) const;  // JSON integer >= 0
  Result<uint64_t> required_count(const char* key) const;
  Result<std::optional<int32_t>> optional_i32(const char* key) const;
  Result<std::optional<int64_t>> optional_i64(const char* key) const;
  Result<std::optional<double>> optional_number(const char* key) const;  // any JSON number
  Result<std::optional<bool>> optional_flag(const char* key) const;
  // A record argument: the object under key (its fields are read with the record readers below), or
  // the array of its fields in order. A record with a repeated member answers "duplicate field `{}`".
  Result<nlohmann::json> required_record(const char* key, const char* type_name) const;

  // "invalid args `{key}` for command `{command}`: {message}"
  std::string wrap(const char* key, const std::string& message) const;
  const std::string& command() const { return command_; }
  const nlohmann::json& raw() const { return args_; }

 private:
  const nlohmann::json* find(const char* key) const;
  std::string command_;
  const nlohmann::json& args_;
};

// A string field of a record argument: "missing field `{}`" or the type message.
Result<std::string> record_text_field(const nlohmann::json& record, const char* field);

// A call's arguments from their JSON text; discarded when the text is not JSON or is nested too deep.
// A member repeated in the top-level object keeps its last value; an object below it that repeats a
// member is replaced by a mark that names the member (see duplicate_field).
nlohmann::json parse_command_args(std::string_view text);
// The member an object repeated, when v is such a mark.
std::optional<std::string> duplicate_field(const nlohmann::json& v);

// Reads a series of arguments into fields and keeps the first failure, so a command answers the first
// argument that is wrong (results after a failure are ignored).
class FirstFailure {
 public:
  template <class T, class R>
  void read(T& field, R&& result) {
    if (error_) return;
    if (result) {
      field = std::move(result.value());
    } else {
      error_ = result.error();
    }
  }
  // nullopt while every read succeeded.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<std::string> error_;
};

// Reads one argument into a new variable `var`; the first that fails returns its error from the
// calling command.
// var names a new variable, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define READ_ARG(var, expr)                               \
  auto var##_read = (expr);                               \
  if (!var##_read) return make_error(var##_read.error()); \
  auto var = std::move(var##_read.value())
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace velmir
