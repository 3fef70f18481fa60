#pragma once
// The params of the server tools of an open connection: its processes,
// roles, statistics, databases and object list, ending a server session,
// and starting and polling a search across its tables. The readers check
// types only: that a session id is all digits (core/admin/end_server_session.h)
// and that no `maxTables` means 100 are the methods' business.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "processes", "roles", "serverStats", "databases", "listObjects".
struct ToolConnParams {
  std::uint64_t conn = 0;

  friend bool operator==(const ToolConnParams&, const ToolConnParams&) = default;
};

// "killProcess": `query_only` stops the running statement, else the session.
struct KillProcessParams {
  std::uint64_t conn = 0;
  Text id;
  bool query_only = false;
  std::optional<Text> expected_user;  // the user the process list showed

  friend bool operator==(const KillProcessParams&, const KillProcessParams&) = default;
};

// "searchStart".
struct DbSearchStartParams {
  std::uint64_t conn = 0;
  Text text;
  bool include_views = false;
  std::optional<std::uint32_t> max_tables;

  friend bool operator==(const DbSearchStartParams&, const DbSearchStartParams&) = default;
};

// "searchState".
struct DbSearchStateParams {
  std::uint64_t conn = 0;
  std::uint64_t search_id = 0;

  friend bool operator==(const DbSearchStateParams&, const DbSearchStateParams&) = default;
};

VESK_PARAMS_TYPE(ToolConnParams);
VESK_PARAMS_TYPE(KillProcessParams);
VESK_PARAMS_TYPE(DbSearchStartParams);
VESK_PARAMS_TYPE(DbSearchStateParams);

}  // namespace vesk::server::params
