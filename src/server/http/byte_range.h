#pragma once
// The answer to a Range header: single byte ranges only. Anything that is
// not one well-formed "bytes=" range is ignored and the whole file served.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::server {

struct ByteRange {
  enum class Kind { Full, Partial, Unsatisfiable };
  Kind kind = Kind::Full;
  // Partial: the first and the last byte served, both included.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// `header` is the Range value, or none when absent or unusable.
ByteRange resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace vesk::server
