#pragma once
// What an import or an export tells while it works, in the order it
// happens: how many rows it has done, or a notice for the owner.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vesk::core {

struct TransferProgress {
  // Rows done so far: an import's rows written, an export's rows read out.
  struct Rows {
    std::uint64_t count = 0;
    friend bool operator==(const Rows&, const Rows&) = default;
  };
  // A sentence about the transfer in progress.
  struct Notice {
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
  };

  std::variant<Rows, Notice> value;

  static TransferProgress rows(std::uint64_t count) { return {Rows{count}}; }
  static TransferProgress notice(std::string text) { return {Notice{std::move(text)}}; }

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

}  // namespace vesk::core
