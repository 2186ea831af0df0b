// The result of a firmware-file operation: a value, or one line saying what was wrong.
// Nothing in this library throws across its interface.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace FirmwareFiles {

struct Failure {
  std::string Message;
};

template <typename T>
struct Result {
  std::optional<T> Value;
  std::string Error;  // one line, set when Value is empty

  Result(T V) : Value(std::move(V)) {}
  Result(Failure F) : Error(std::move(F.Message)) {}

  explicit operator bool() const { return Value.has_value(); }
  const T &operator*() const { return *Value; }
  T &operator*() { return *Value; }
  const T *operator->() const { return &*Value; }
  T *operator->() { return &*Value; }
};

}  // namespace FirmwareFiles
