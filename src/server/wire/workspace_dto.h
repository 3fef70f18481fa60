#pragma once
// The open tabs as the "workspace" event pushes them and the tab methods
// answer them, written by one writer (`write_tab_dto`); the place of the
// result panel; and the prompt about unsaved work.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/text/shared_text.h"
#include "base/json/value.h"
#include "engine/connections/ui_prefs.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/filter_dto_writer.h"

namespace vesk::server {

// What a tab shows; tagged by "type".
namespace tab_kind {
struct Table {
  std::string schema;
  std::string name;
  friend bool operator==(const Table&, const Table&) = default;
};
struct Query {
  base::SharedText sql;
  base::SharedText opened_sql;
  std::optional<std::string> saved_id;  // null when not opened from a saved query
  bool edited = false;
  friend bool operator==(const Query&, const Query&) = default;
};
struct Result {
  friend bool operator==(const Result&, const Result&) = default;
};
struct Objects {
  friend bool operator==(const Objects&, const Objects&) = default;
};
struct ServerTools {
  friend bool operator==(const ServerTools&, const ServerTools&) = default;
};
struct Search {
  std::string text;
  friend bool operator==(const Search&, const Search&) = default;
};
}  // namespace tab_kind

using TabKindDto = std::variant<tab_kind::Table, tab_kind::Query, tab_kind::Result, tab_kind::Objects,
                                tab_kind::ServerTools, tab_kind::Search>;

enum class TabMode : std::uint8_t { Data, Structure, Design, Relationships, Transfer };

struct TabDto {
  std::uint64_t id = 0;
  std::string connection_id;
  TabKindDto kind;
  std::string title;
  std::string glyph;
  bool pinned = false;
  bool preview = false;
  std::uint64_t dirty = 0;
  bool running = false;
  bool transaction = false;
  TabMode mode = TabMode::Data;
  std::optional<std::vector<FilterDto>> related_filters;  // null when none
  std::optional<std::uint64_t> row_count;                 // left out when absent
  std::optional<std::int64_t> ran_at;                     // left out when absent
  std::optional<std::string> database;                    // left out when absent

  friend bool operator==(const TabDto&, const TabDto&) = default;
};

struct WorkspaceDto {
  std::uint64_t rev = 0;
  std::vector<TabDto> tabs;  // display order
  std::optional<std::uint64_t> active;
  std::optional<std::uint64_t> preview;
  bool can_back = false;
  bool can_forward = false;
  bool can_reopen = false;
  std::optional<std::string> back_label;     // left out when absent
  std::optional<std::string> forward_label;  // left out when absent

  friend bool operator==(const WorkspaceDto&, const WorkspaceDto&) = default;
};

// The snapshot as a JSON object.
base::json::Value write_tab_dto(const WorkspaceDto& workspace);

// Work that closing would lose, under "prompt" (null when there is none).
struct UnsavedPromptDto {
  std::vector<std::uint64_t> ids;  // the tabs concerned
  std::uint64_t tabs = 0;
  std::uint64_t transactions = 0;
  std::uint64_t edits = 0;
  std::uint64_t running = 0;
  std::string summary;
  std::string consequences;

  friend bool operator==(const UnsavedPromptDto&, const UnsavedPromptDto&) = default;
};

// unsavedReport.
struct UnsavedReportResult {
  std::optional<UnsavedPromptDto> prompt;
};

// "bottom" and "right": the wire's spelling of the stored "Bottom"/"Right".
VESK_REPLY_TYPE(engine::PanelPlace);
VESK_REPLY_TYPE(TabKindDto);
VESK_REPLY_TYPE(TabMode);
VESK_REPLY_TYPE(TabDto);
VESK_REPLY_TYPE(WorkspaceDto);
VESK_REPLY_TYPE(UnsavedPromptDto);
VESK_REPLY_TYPE(UnsavedReportResult);

}  // namespace vesk::server
