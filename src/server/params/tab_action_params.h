#pragma once
// The params of acting on open tabs: one tab ("activateTab", "pinTab",
// "keepOpen"), closing ("closeTabs"), moving ("moveTabs") and switching a
// table tab's view ("setTableMode"). Whether closeTabs got exactly one of
// `scope` and `ids`, and how many ids, is the method's to judge.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/close_scope_dto.h"
#include "server/params/params_type.h"
#include "server/params/table_mode.h"

namespace vesk::server::params {

struct TabIdParams {
  std::uint64_t id = 0;

  friend bool operator==(const TabIdParams&, const TabIdParams&) = default;
};

struct CloseTabsParams {
  std::optional<CloseScopeDto> scope;
  std::optional<std::vector<std::uint64_t>> ids;
  std::optional<bool> force;

  friend bool operator==(const CloseTabsParams&, const CloseTabsParams&) = default;
};

struct MoveTabsParams {
  std::vector<std::uint64_t> ids;
  std::uint32_t slot = 0;

  friend bool operator==(const MoveTabsParams&, const MoveTabsParams&) = default;
};

struct SetTableModeParams {
  std::uint64_t id = 0;
  TableMode mode{};

  friend bool operator==(const SetTableModeParams&, const SetTableModeParams&) = default;
};

VESK_PARAMS_TYPE(TabIdParams);
VESK_PARAMS_TYPE(CloseTabsParams);
VESK_PARAMS_TYPE(MoveTabsParams);
VESK_PARAMS_TYPE(SetTableModeParams);

}  // namespace vesk::server::params
