#pragma once
// The params of the query history and saved-query methods. The history
// method clamps `limit` itself (1 for 0, 500 at most).

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "history"; `dedupe` none is false.
struct HistoryParams {
  std::uint32_t limit = 0;
  std::optional<bool> dedupe;

  friend bool operator==(const HistoryParams&, const HistoryParams&) = default;
};

// "saveQuery": with no `id` the query is saved under a new one.
struct SaveQueryParams {
  std::optional<Text> id;
  Text connection_id;
  Text title;
  std::optional<Text> note;
  Text sql;

  friend bool operator==(const SaveQueryParams&, const SaveQueryParams&) = default;
};

// "saveTabQuery": the tab's SQL under a title.
struct SaveTabQueryParams {
  std::uint64_t tab = 0;
  Text title;
  std::optional<Text> note;

  friend bool operator==(const SaveTabQueryParams&, const SaveTabQueryParams&) = default;
};

// "deleteSavedQuery".
struct DeleteSavedQueryParams {
  Text id;

  friend bool operator==(const DeleteSavedQueryParams&, const DeleteSavedQueryParams&) = default;
};

// "savedQueryTarget": which connection a saved query opens on. Both ids
// may be left out, but the params themselves may not.
struct SavedQueryTargetParams {
  std::optional<Text> connection_id;
  std::optional<Text> active_connection_id;

  friend bool operator==(const SavedQueryTargetParams&, const SavedQueryTargetParams&) = default;
};

VESK_PARAMS_TYPE(HistoryParams);
VESK_PARAMS_TYPE(SaveQueryParams);
VESK_PARAMS_TYPE(SaveTabQueryParams);
VESK_PARAMS_TYPE(DeleteSavedQueryParams);
VESK_PARAMS_TYPE(SavedQueryTargetParams);

}  // namespace vesk::server::params
