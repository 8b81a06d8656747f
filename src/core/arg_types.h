#pragma once
// Arguments declared as data: each reader below is also the description of what it reads, so the
// command table, the manifest the page is checked against and the reads themselves cannot drift.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/args.h"

namespace velmir {

// One argument as the manifest states it: kind is one of text, flag, number, i32, i64, count, record.
struct ArgInfo {
  std::string name;
  std::string kind;
  bool required = false;
  std::string record;               // a record's type name
  std::vector<std::string> fields;  // a record's fields, in order
};

// What each C++ type of argument is to a caller, and how it is read.
template <class T>
struct ArgType;
template <>
struct ArgType<std::string> {
  static constexpr const char* kKind = "text";
  static constexpr bool kRequired = true;
  static Result<std::string> read(const Args& a, const char* key) { return a.required_text(key); }
};
template <>
struct ArgType<std::optional<std::string>> {
  static constexpr const char* kKind = "text";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_text(key); }
};
template <>
struct ArgType<uint64_t> {
  static constexpr const char* kKind = "count";
  static constexpr bool kRequired = true;
  static auto read(const Args& a, const char* key) { return a.required_count(key); }
};
template <>
struct ArgType<std::optional<uint64_t>> {
  static constexpr const char* kKind = "count";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_count(key); }
};
template <>
struct ArgType<std::optional<int32_t>> {
  static constexpr const char* kKind = "i32";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_i32(key); }
};
template <>
struct ArgType<std::optional<int64_t>> {
  static constexpr const char* kKind = "i64";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_i64(key); }
};
template <>
struct ArgType<std::optional<double>> {
  static constexpr const char* kKind = "number";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_number(key); }
};
template <>
struct ArgType<std::optional<bool>> {
  static constexpr const char* kKind = "flag";
  static constexpr bool kRequired = false;
  static auto read(const Args& a, const char* key) { return a.optional_flag(key); }
};

// One member of a struct of arguments (or of a record), by name.
template <class S>
struct Field {
  using Member = std::variant<std::string S::*, std::optional<std::string> S::*, std::optional<uint64_t> S::*,
                              std::optional<int32_t> S::*, std::optional<int64_t> S::*, std::optional<double> S::*,
                              std::optional<bool> S::*>;
  const char* name;
  Member member;
};

template <class S>
std::vector<ArgInfo> describe_fields(std::span<const Field<S>> fields) {
  std::vector<ArgInfo> out;
  for (const auto& f : fields) {
    std::visit(
        [&]<class T>(T S::*) {
          out.push_back(ArgInfo{f.name, ArgType<T>::kKind, ArgType<T>::kRequired, {}, {}});
        },
        f.member);
  }
  return out;
}

// Reads every field in order from a call's top-level arguments; the first that fails is the answer.
template <class S>
Result<S> read_fields(const Args& a, std::span<const Field<S>> fields) {
  S s{};
  FirstFailure first;
  for (const auto& f : fields) {
    std::visit([&]<class T>(T S::*m) { first.read(s.*m, ArgType<T>::read(a, f.name)); }, f.member);
  }
  if (first.error()) return make_error(*first.error());
  return s;
}

}  // namespace velmir
