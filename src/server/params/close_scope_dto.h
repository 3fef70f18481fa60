#pragma once
// Which tabs "closeTabs" closes when told by a rule: one tab, the others or
// those to the right of one tab, the saved ones, or all. Tagged by "kind";
// read straight from the request, so the tag must be a word.

#include <cstdint>
#include <variant>

#include "server/params/params_type.h"

namespace vesk::server::params {

namespace close_scope {
struct Tab {
  std::uint64_t id = 0;
  friend bool operator==(const Tab&, const Tab&) = default;
};
struct Others {
  std::uint64_t id = 0;
  friend bool operator==(const Others&, const Others&) = default;
};
struct Right {
  std::uint64_t id = 0;
  friend bool operator==(const Right&, const Right&) = default;
};
struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct All {
  friend bool operator==(const All&, const All&) = default;
};
}  // namespace close_scope

using CloseScopeDto = std::variant<close_scope::Tab, close_scope::Others, close_scope::Right, close_scope::Saved,
                                   close_scope::All>;

VESK_PARAMS_TYPE(CloseScopeDto);

}  // namespace vesk::server::params
