#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/error_kind.h"
#include "core/ssh/host_key_info.h"

namespace vesk::core {

// The one error record of the database core. Every fallible operation returns
// its result or one of these; nothing else crosses an operation's boundary.
class VeskError {
 public:
  VeskError(ErrorKind kind, std::string message);

  static VeskError other(std::string message);
  // For file read and write failures: the sentence for the owner stays apart
  // from the system's own text, which goes to the detail.
  static VeskError other_with_detail(std::string message, const std::error_code& io_error);

  // Replaces any earlier hint.
  VeskError with_hint(std::string hint) &&;
  VeskError replace_hint(std::string hint) && { return std::move(*this).with_hint(std::move(hint)); }
  VeskError with_detail(std::string detail) &&;

  VeskError(const VeskError& other);
  VeskError& operator=(const VeskError& other);
  VeskError(VeskError&&) noexcept = default;
  VeskError& operator=(VeskError&&) noexcept = default;
  ~VeskError() = default;

  // Fields in their declared order, which is also the order of the debug form.
  ErrorKind kind;
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> line;
  std::unique_ptr<HostKeyInfo> host_key;  // host-key kinds only
  std::optional<std::string> server;      // the database server's own words, verbatim
  std::optional<std::uint32_t> column;

  // Display form: the message and nothing else.
  const std::string& what() const noexcept { return message; }

  friend bool operator==(const VeskError& a, const VeskError& b);
};

// "VeskError { kind: NotFound, message: \"...\", hint: none, ... }"
std::string debug_string(const VeskError& error);

template <class T>
using Result = std::expected<T, VeskError>;

// The error side of a Result, for `return fail(...)` in functions returning one.
inline std::unexpected<VeskError> fail(VeskError error) { return std::unexpected<VeskError>(std::move(error)); }

}  // namespace vesk::core
