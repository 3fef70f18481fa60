#pragma once
// The links of an open table to other tables and back, from its foreign
// keys; for one of its rows, where each link leads (the other table and the
// key filters that pick the related rows) or, in one sentence, why it
// cannot be followed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

// Links listed at most in each direction.
inline constexpr std::size_t max_links_each_way = 100;

enum class LinkDirection : std::uint8_t { Outgoing, Incoming };

// One key-equality filter on the other table.
struct LinkFilter {
  std::string column;
  std::string value;

  friend bool operator==(const LinkFilter&, const LinkFilter&) = default;
};

struct LinkTarget {
  std::string schema;
  std::string name;
  std::vector<LinkFilter> filters;

  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

struct RelationshipLink {
  LinkDirection direction = LinkDirection::Outgoing;
  std::string name;
  std::vector<std::string> columns;        // this table's side
  std::string other_schema;
  std::string other_name;
  std::vector<std::string> other_columns;  // paired by position with `columns`
  std::string other_label;
  std::optional<LinkTarget> target;   // with a row, when the link can be followed
  std::optional<std::string> reason;  // with a row, when it cannot

  friend bool operator==(const RelationshipLink&, const RelationshipLink&) = default;
};

struct RowReferences {
  std::vector<RelationshipLink> links;  // outgoing first
  bool truncated = false;
};

// What a lookup of the other end knows.
struct ReferenceContext {
  core::EngineKind engine = core::EngineKind::Postgres;
  std::optional<std::string> database;  // the session's current database
  std::vector<std::string> columns;     // the open table's column names
  std::optional<RowValues> row;
  // The connection's catalog, when it is open and listed; without it the
  // other table is taken as the foreign key names it.
  std::optional<std::vector<core::TableEntry>> tables;
};

// The other table's plain name where the session reads it so, else
// "schema.name".
std::string other_table_label(core::EngineKind engine, const std::optional<std::string>& database,
                              std::string_view schema, std::string_view name);

// Never fails: what stops the link becomes its reason.
RelationshipLink follow_relationship(const ReferenceContext& context, LinkDirection direction,
                                     const core::TableForeignKey& key);

base::Async<core::Result<RowReferences>> load_row_references(EngineContext engine, std::uint64_t handle,
                                                             std::string schema, std::string name,
                                                             std::optional<RowValues> row);

}  // namespace vesk::engine
