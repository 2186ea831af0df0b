// What a host library hands back instead of throwing: a value, or an error saying what
// kind of thing went wrong and one line for a person. The kinds are meanings; which exit
// status each gives is the tools' business (Host/Tools/Common's exit table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Common {

enum class ErrorKind : uint8_t {
  Internal,          // a fault of the tool itself
  Usage,             // unknown option, bad option value, no image
  Unreadable,        // a named file or directory is missing or cannot be read
  BadBoardFile,      // a board file is not valid
  NotPe32,           // an image is not a PE32 image for IA32
  WrongSubsystem,    // an image is not an EFI boot-service driver
  CannotRunInPlace,  // an image cannot run in place at its flash address
  EmulatorFault,     // an image faulted in the emulator
  UnmodelledAccess,  // an access the board does not model or that breaks a rule
  OverBudget,        // an image is over a budget
  BadVolume,         // a firmware volume or one of its files is not well formed, or its file search ends early
  ExpectationUnmet,  // a board's [expect] not met, or a regression board failed
  BuildsDiffer,      // two builds' traffic or outcomes differ
  RunBound,          // the whole run's instruction or access budget spent
  CannotPackage,     // a module or a volume cannot be built from the images
  CannotWrite,       // an output file cannot be written
};
// The kinds are numbered from 0 in the order above; this is one past the last.
inline constexpr size_t ErrorKindCount = static_cast<size_t>(ErrorKind::CannotWrite) + 1;

struct Error {
  ErrorKind Kind;
  std::string Message;  // one line; a tool run's end may have none when its report says it all
};

template <typename T>
struct [[nodiscard]] Result {
  std::optional<T> Value;
  Common::Error Error;  // set when Value is empty

  Result(T V) : Value(std::move(V)), Error{ErrorKind::Internal, {}} {}
  Result(Common::Error E) : Error(std::move(E)) {}

  explicit operator bool() const { return Value.has_value(); }
  const T &operator*() const { return *Value; }
  T &operator*() { return *Value; }
  const T *operator->() const { return &*Value; }
  T *operator->() { return &*Value; }
};

// An operation that gives no value: it succeeded, or the error.
struct [[nodiscard]] Status {
  bool Failed = false;
  Common::Error Error{ErrorKind::Internal, {}};  // set when Failed

  Status() = default;
  Status(Common::Error E) : Failed(true), Error(std::move(E)) {}

  explicit operator bool() const { return !Failed; }
};

}  // namespace Common
