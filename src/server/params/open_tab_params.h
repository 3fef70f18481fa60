#pragma once
// The params of opening a workspace tab: a table ("openTableTab"), a table
// filtered to the rows related to another ("openRelatedTab"), or a tab of
// another kind ("openTab", object form only).

#include <optional>
#include <vector>

#include "server/params/filter_dto.h"
#include "server/params/new_tab_dto.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct OpenTableTabParams {
  Text connection;
  Text schema;
  Text name;
  std::optional<bool> preview;

  friend bool operator==(const OpenTableTabParams&, const OpenTableTabParams&) = default;
};

struct OpenRelatedTabParams {
  Text connection;
  Text schema;
  Text name;
  std::vector<FilterDto> filters;

  friend bool operator==(const OpenRelatedTabParams&, const OpenRelatedTabParams&) = default;
};

struct OpenTabParams {
  Text connection;
  NewTabDto tab;

  friend bool operator==(const OpenTabParams&, const OpenTabParams&) = default;
};

VESK_PARAMS_TYPE(OpenTableTabParams);
VESK_PARAMS_TYPE(OpenRelatedTabParams);
VESK_PARAMS_TYPE(OpenTabParams);

}  // namespace vesk::server::params
