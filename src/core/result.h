// Result values: a value or an English message saying what failed.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nyro {

// The failure side of a Result: one English message text.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  // The failure alone, for passing it on with another value type.
  Error take_error() const { return std::get<1>(v_); }
  // The same failure with a context word in front ("encoder setup: ...").
  Error context(const std::string& word) const { return Error{word + ": " + error()}; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), message_(std::move(error.message)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return message_; }
  Error take_error() const { return Error{message_}; }
  Error context(const std::string& word) const { return Error{word + ": " + message_}; }

 private:
  bool failed_ = false;
  std::string message_;
};

using Status = Result<void>;

}  // namespace nyro
