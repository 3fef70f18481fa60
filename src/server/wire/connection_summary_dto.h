#pragma once
// One saved connection as the sidebar lists it, and the listConnections
// reply. The summary is written by one writer, which the connection methods
// reuse for every reply that carries it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "engine/connections/environment.h"
#include "engine/connections/ui_prefs.h"
#include "server/wire/connection_settings_reply.h"
#include "server/wire/connection_state_dto.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/table_access.h"

namespace vesk::server {

struct ConnectionSummaryDto {
  std::string id;
  std::string name;
  std::optional<std::string> label;
  engine::Environment env = engine::Environment::Dev;
  core::EngineKind engine = core::EngineKind::Postgres;
  bool read_only = false;
  TableAccessDto access;
  std::optional<std::string> group_id;
  std::string group_key;
  std::optional<engine::SidebarColor> color;  // "blue", ...; null when none
  std::optional<std::string> color_css;
  std::int64_t position = 0;
  bool has_password = false;
  bool keychain_unreadable = false;
  ConnectionStateDto session;
  ConnectionSpecDto spec;
  std::optional<std::string> parent_id;  // left out when absent
  std::optional<std::string> label_id;   // left out when absent
};

struct ListConnectionsResult {
  std::vector<ConnectionSummaryDto> items;
};

// The "saveConnection" reply.
struct SaveConnectionResult {
  ConnectionSummaryDto connection;
  bool is_new = false;
  bool reconnects = false;
  bool keychain_warning = false;
  bool url_had_no_password = false;
};

base::json::Value write_connection_summary(const ConnectionSummaryDto& summary);

// The six colour words in lower case, as the wire spells them (the stored
// preferences capitalise them).
VESK_REPLY_TYPE(engine::SidebarColor);
VESK_REPLY_TYPE(ConnectionSummaryDto);
VESK_REPLY_TYPE(ListConnectionsResult);
VESK_REPLY_TYPE(SaveConnectionResult);

}  // namespace vesk::server
