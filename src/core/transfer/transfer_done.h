#pragma once

#include <cstdint>
#include <string>

namespace vesk::core {

// The answer of a finished import or export.
struct TransferDone {
  std::string message;
  std::uint64_t rows = 0;

  friend bool operator==(const TransferDone&, const TransferDone&) = default;
};

}  // namespace vesk::core
