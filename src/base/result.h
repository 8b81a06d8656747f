/*
 * Result holds either a T at variant index 0 or an E at index 1. Err wraps an error so a return
 * statement picks the error side. Status is a Result whose success is Unit. Reading the wrong side
 * throws std::bad_variant_access from std::get.
 */
#pragma once
// A value or an error. Commands and helpers return these; exceptions never cross a command boundary.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmir {

template <class E = std::string>
struct Err {
  E error;
};

// Lets Err{errno} deduce Err<int>.
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> make_error(std::string text) { return Err<std::string>{std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Any Err<U> whose error builds an E converts. Err{"text"} is an Err<const char*> that becomes a
  // std::string.
  template <class U>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const E& error() const { return std::get<1>(v_); }
  // Moves the error out, leaving a moved-from E inside.
  E&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {};

template <class E = std::string>
using Status = Result<Unit, E>;

inline Status<> ok_status() { return Unit{}; }

}  // namespace velmir
