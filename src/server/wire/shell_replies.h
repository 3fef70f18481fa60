#pragma once
// The workspace and shell replies around the tab snapshot: opening,
// closing and reopening tabs, the last session's databases, the quick-open
// list ("spotlight") and the command list. The methods that answer with the
// snapshot alone write `WorkspaceDto` itself (workspace_dto.h); "getTheme"
// writes `ThemePayloadResult` (theme_replies.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/connections/environment.h"
#include "engine/sessions/last_session.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {

// openTableTab, openRelatedTab, openTab, openResultTab, openAgentResult.
// "openTab" answers `created` true also when it activated a tab that was
// already open; the others only when they made one.
struct OpenTabResult {
  std::uint64_t id = 0;
  bool created = false;
  WorkspaceDto workspace;
};

// closeTabs: all three keys always.
struct CloseTabsResult {
  WorkspaceDto workspace;
  std::vector<std::uint64_t> closed;
  std::optional<UnsavedPromptDto> prompt;  // null when none
};

// reopenClosed: `id` null when nothing was reopened.
struct ReopenClosedResult {
  std::optional<std::uint64_t> id;
  WorkspaceDto workspace;
};

// getLastSession: {"databases": [...]}, one entry per remembered connection
// in the record's (byte) order, its key written as "connectionId".
using LastSessionResult = engine::LastSession;

// What choosing a quick-open item does; tagged by "kind".
namespace command_target {
struct Command {
  std::string id;
};
struct New {};
struct Query {
  std::string connection;
  std::string sql;
};
struct Tab {
  std::uint64_t id = 0;
};
struct Connect {
  std::string connection;
};
struct Refresh {};
struct Database {
  std::string connection;
  std::string database;
};
struct Saved {
  std::string id;
};
struct Table {
  std::string connection;
  std::string schema;
  std::string name;
};
}  // namespace command_target

using CommandTargetDto =
    std::variant<command_target::Command, command_target::New, command_target::Query, command_target::Tab,
                 command_target::Connect, command_target::Refresh, command_target::Database,
                 command_target::Saved, command_target::Table>;

// One quick-open item: eight keys, nine with `search_text`.
struct SpotlightItemDto {
  std::string group;
  std::string title;
  std::string meta;
  std::optional<engine::Environment> env;  // null when none
  std::string glyph;
  CommandTargetDto target;
  bool enabled = false;
  std::string keys;
  std::optional<std::string> search_text;  // left out when absent
};

struct SpotlightResult {
  std::vector<SpotlightItemDto> items;
  std::string empty_message;
};

struct CommandEntryDto {
  std::string id;
  std::string group;
  std::string title;
  std::string keys;
  std::string glyph;
  bool available = false;
};

// listCommands.
struct ListCommandsResult {
  std::vector<CommandEntryDto> items;
};

VESK_REPLY_TYPE(OpenTabResult);
VESK_REPLY_TYPE(CloseTabsResult);
VESK_REPLY_TYPE(ReopenClosedResult);
VESK_REPLY_TYPE(engine::LastTable);
VESK_REPLY_TYPE(engine::LastSession);
VESK_REPLY_TYPE(CommandTargetDto);
VESK_REPLY_TYPE(SpotlightItemDto);
VESK_REPLY_TYPE(SpotlightResult);
VESK_REPLY_TYPE(CommandEntryDto);
VESK_REPLY_TYPE(ListCommandsResult);

}  // namespace vesk::server
