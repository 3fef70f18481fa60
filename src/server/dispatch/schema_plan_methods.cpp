/*
 * Turns the front end's table designer requests into engine calls and the engine's plans and
 * outcomes into replies. `schema_plan_method` picks a handler by method; planning and applying
 * check or copy their parameters into owned values and spawn the work, while options and
 * discarding are answered without a spawn. Planning returns a plan whose `plan_id` the front end
 * sends back to apply or discard it, so a plan comes before either. A new table and a change to an
 * existing one take separate review paths in `plan_schema_request`, and both end in `plan_reply`.
 */
#include "server/dispatch/schema_plan_methods.h"

#include <utility>

#include "base/text/white_space.h"
#include "engine/designer/column_draft_review.h"
#include "engine/designer/table_designer_apply.h"
#include "engine/designer/table_designer_review.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/task_await.h"
#include "server/params/designer_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/object_method_replies.h"
#include "server/wire/search_replies.h"

namespace vesk::server {

namespace {

using base::Async;
namespace change = params::schema_change;

// One operation the designer offers. `one_column` marks those that act on a single existing
// column, `many_columns` those that take a list of columns. Adding a column sets neither, because
// the column it names does not exist yet.
struct DesignerOpRow {
  std::string_view op;
  std::string_view title;
  std::string_view group;
  bool one_column;
  bool many_columns;
};

// The reply lists the operations in this order. The `op` words are separate from the titles, but
// the element id is built from the title by `op_id`, so rewording a title also changes its id.
constexpr DesignerOpRow designer_ops[] = {
    {"addColumn", "Add column", "Columns", false, false},
    {"changeColumn", "Change column", "Columns", true, false},
    {"renameColumn", "Rename column", "Columns", true, false},
    {"dropColumn", "Drop column", "Columns", true, false},
    {"createIndex", "Create index", "Keys and indexes", false, true},
    {"dropIndex", "Drop index", "Keys and indexes", false, false},
    {"primaryKey", "Primary key", "Keys and indexes", false, true},
    {"uniqueKey", "Unique key", "Keys and indexes", false, true},
    {"foreignKey", "Foreign key", "Keys and indexes", false, true},
    {"check", "Check constraint", "Keys and indexes", false, false},
    {"dropConstraint", "Drop constraint", "Keys and indexes", false, false},
    {"createTable", "Create table", "Table", false, false},
    {"renameTable", "Rename table", "Table", false, false},
    {"dropTable", "Drop table", "Table", false, false},
};

// "designer-op-" and the title in lower case, blanks as hyphens.
std::string op_id(std::string_view title) {
  // For example "Drop column" becomes "designer-op-drop-column".
  std::string id = "designer-op-";
  for (char c : title) {
    if (c == ' ') {
      id += '-';
    } else {
      // Lowers ASCII letters by arithmetic, so the id does not depend on the process locale; other
      // characters pass unchanged.
      id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return id;
}

// Suggested type names in each engine's own spelling, in the order they are offered.
std::vector<std::string> column_types(core::EngineKind kind) {
  switch (kind) {
    case core::EngineKind::Postgres:
      return {"integer", "bigint", "text", "varchar(255)", "boolean", "numeric(12,2)", "timestamptz", "date", "uuid",
              "jsonb"};
    case core::EngineKind::MySql:
      return {"int", "bigint", "varchar(255)", "text", "tinyint(1)", "decimal(12,2)", "datetime", "date", "json"};
    case core::EngineKind::Sqlite: return {"INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"};
  }
  // Reached for a value outside the three engines above; the switch has no default, so a compiler
  // can warn when an engine is added without its types.
  return {};
}

std::string trimmed(const params::Text& text) { return std::string(base::trim_white_space(text.view())); }

// A name the owner gives stands as given: blanks around it are part of it.
std::string given(const params::Text& text) { return text.str(); }

// Keeps "not given" apart from "given but empty": an absent text stays `nullopt`, an empty one
// becomes an empty string.
std::optional<std::string> optional_text(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// A blank action is the database's own default.
std::string action(const std::optional<params::Text>& text) {
  // Unlike names, an action is trimmed: " CASCADE " is read as "CASCADE", while an absent text and
  // one of blanks both end as "NO ACTION".
  std::string word = text ? trimmed(*text) : std::string();
  return word.empty() ? std::string("NO ACTION") : word;
}

// The key's own columns and the target's columns are filtered by separate `given_names` calls,
// each keeping the order it was given.
core::SchemaChange::ForeignKey foreign_key(const change::ForeignKey& key) {
  return {given(key.name),  given_names(key.columns), core::TableRef{given(key.target.schema), given(key.target.name)},
          given_names(key.target_columns), action(key.on_delete), action(key.on_update)};
}

// Column order is kept. An absent default becomes an empty string here, unlike in
// `column_drafts_to_engine`, and a column that does not say whether it is primary is taken as not
// primary.
engine::NewTableDraft new_table_draft(const core::TableRef& table, const change::CreateTable& create) {
  engine::NewTableDraft draft{table.schema, table.name, {}};
  draft.columns.reserve(create.columns.size());
  for (const params::ColumnInputDto& column : create.columns) {
    draft.columns.push_back({column.name.str(), column.type_name.str(),
                             column.default_value ? column.default_value->str() : std::string(), column.nullable,
                             column.primary.value_or(false)});
  }
  return draft;
}

// Filled by position, so the order here has to follow the field order of `SchemaPlanResult`.
// `plan` is taken by value so that its larger members can be moved into the reply.
SchemaPlanResult plan_result(engine::SchemaPlanDto plan) {
  return SchemaPlanResult{plan.plan_id,        plan.conn,        std::move(plan.table),   std::move(plan.sql),
                          plan.destructive,    std::move(plan.warnings), std::move(plan.rebuild), plan.atomic,
                          std::move(plan.steps), plan.asks_for_name, plan.locked,          plan.catalog_version};
}

// Shared ending of all three planning paths, so that a failed review is reported with the same
// error kinds whichever way the plan was made.
MethodResult plan_reply(core::Result<engine::SchemaPlanDto> plan) {
  if (!plan) return std::unexpected(error_with_refused_kind(plan.error()));
  return to_reply_value(plan_result(std::move(*plan)));
}

// `params` refers into the request held by `schema_plan_method`, whose coroutine waits here until
// the answer is ready, so the reference stays valid across the await.
Async<MethodResult> designer_options(params::DesignerOptionsParams& params, engine::EngineContext engine) {
  auto finding = engine::designer_engine(std::move(engine), params.conn);
  auto kind = co_await std::move(finding);
  if (!kind) co_return std::unexpected(ErrorDto::from_error(kind.error()));
  co_return to_reply_value(designer_options_dto(*kind));
}

// Everything is taken by value because this coroutine is spawned as work of its own and must not
// depend on references into the request.
Async<MethodResult> plan_schema_request(engine::EngineContext engine, std::uint64_t conn, core::TableRef table,
                                        params::SchemaChangeDto dto) {
  // A new table has no existing structure to change, so it is reviewed as a whole draft and leaves
  // before `schema_change_of_dto`, which has no real conversion for it.
  if (const auto* create = std::get_if<change::CreateTable>(&dto)) {
    auto planned = co_await engine::validate_table_draft(std::move(engine), conn, new_table_draft(table, *create));
    co_return plan_reply(std::move(planned));
  }
  core::SchemaChange schema_change = schema_change_of_dto(dto);
  // Worked out in a statement of its own: `schema_change` is moved in the call below, and the
  // order in which arguments are evaluated is not fixed.
  const engine::PlanKind kind = engine::plan_kind_of(schema_change);
  auto planned = co_await engine::check_designer_draft(std::move(engine), conn, std::move(table),
                                                       std::move(schema_change), kind,
                                                       "Connect before reviewing this draft.");
  co_return plan_reply(std::move(planned));
}

Async<MethodResult> plan_schema(params::PlanSchemaParams& params, engine::EngineContext engine) {
  // Length limits on schema and table name come before any conversion or spawn, so a refused
  // request starts no engine work. For a new table these are the names it will get.
  if (auto refusal = check_text(family_limits::schema, params.table.schema)) co_return std::unexpected(ErrorDto::refused(*refusal));
  if (auto refusal = check_text(family_limits::table_name, params.table.name)) co_return std::unexpected(ErrorDto::refused(*refusal));
  core::TableRef table{params.table.schema.str(), params.table.name.str()};
  // The change is moved out of the request, so `params.change` must not be read after this line.
  auto work = plan_schema_request(std::move(engine), params.conn, std::move(table), std::move(params.change));
  co_return co_await spawn_and_await(std::move(work));
}

std::vector<engine::ColumnDraft> column_drafts_to_engine(const std::vector<params::ColumnDraftDto>& columns) {
  std::vector<engine::ColumnDraft> drafts;
  drafts.reserve(columns.size());
  for (const params::ColumnDraftDto& column : columns) {
    // Filled by position in the field order of `engine::ColumnDraft`. `original` stays optional,
    // so a column without an earlier name can be told from one that has one, and dropped columns
    // are passed on with their flag instead of being left out.
    drafts.push_back({column.name.str(), column.type_name.str(), optional_text(column.original),
                      optional_text(column.default_value), column.nullable, column.primary_key, column.unique,
                      column.dropped});
  }
  return drafts;
}

// Reviews the whole column grid in one go, so edits to several columns come back as a single plan.
Async<MethodResult> plan_columns_request(engine::EngineContext engine, std::uint64_t conn, core::TableRef table,
                                         std::vector<engine::ColumnDraft> columns) {
  auto planned = co_await engine::review_column_grid(std::move(engine), conn, std::move(table), std::move(columns));
  co_return plan_reply(std::move(planned));
}

// Same checks and ownership steps as `plan_schema`, but the drafts are copied out of the request
// before the spawn.
Async<MethodResult> plan_columns(params::PlanColumnsParams& params, engine::EngineContext engine) {
  if (auto refusal = check_text(family_limits::schema, params.table.schema)) co_return std::unexpected(ErrorDto::refused(*refusal));
  if (auto refusal = check_text(family_limits::table_name, params.table.name)) co_return std::unexpected(ErrorDto::refused(*refusal));
  core::TableRef table{params.table.schema.str(), params.table.name.str()};
  auto work = plan_columns_request(std::move(engine), params.conn, std::move(table),
                                   column_drafts_to_engine(params.columns));
  co_return co_await spawn_and_await(std::move(work));
}

// The engine's outcome is sent back as it is; a refused apply keeps its kind through
// `error_with_refused_kind`.
Async<MethodResult> apply_schema_request(engine::EngineContext engine, engine::ApplySchemaRequest request) {
  auto applied = co_await engine::apply_designer_draft(std::move(engine), std::move(request));
  if (!applied) co_return std::unexpected(error_with_refused_kind(applied.error()));
  co_return to_reply_value(*applied);
}

Async<MethodResult> apply_schema(params::ApplySchemaParams& params, engine::EngineContext engine) {
  // The request carries the plan's id, not its SQL, so what runs is the plan the engine kept. An
  // absent typed name is passed as an empty string, leaving it to the engine to decide whether
  // that will do for a plan that asks for the name.
  engine::ApplySchemaRequest request{params.plan_id, params.understood,
                                     params.typed_name ? params.typed_name->str() : std::string()};
  auto work = apply_schema_request(std::move(engine), std::move(request));
  co_return co_await spawn_and_await(std::move(work));
}

}  // namespace

DesignerOptionsResult designer_options_dto(core::EngineKind kind) {
  DesignerOptionsResult result;
  for (const DesignerOpRow& row : designer_ops) {
    result.ops.push_back({std::string(row.op), op_id(row.title), std::string(row.title), std::string(row.group),
                          row.one_column, row.many_columns});
  }
  // The types are the one part of the offer that depends on the engine; operations and actions are
  // the same for all of them.
  result.types = column_types(kind);
  result.actions = {"NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT"};
  return result;
}

std::vector<std::string> given_names(const std::vector<params::Text>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const params::Text& name : names) {
    // Trimming is used just for the test; the name is stored untrimmed. Given " id ", "  " and
    // "name", the result is " id " and "name". Duplicates are kept.
    if (!base::trim_white_space(name.view()).empty()) out.push_back(given(name));
  }
  return out;
}

core::SchemaChange schema_change_of_dto(const params::SchemaChangeDto& dto) {
  using S = core::SchemaChange;
  // Builds the column part shared by adding and changing a column. An absent default stays absent,
  // so it is not mistaken for an empty default text.
  auto spec = [](const params::Text& name, const params::Text& type, bool nullable,
                 const std::optional<params::Text>& default_value) {
    return core::ColumnSpec{given(name), type.str(), optional_text(default_value), nullable};
  };
  // Each alternative of the variant is matched at compile time, so a branch may use fields that
  // exist in its own type alone.
  return std::visit(
      [&](const auto& c) -> S {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, change::AddColumn>) {
          return S{S::AddColumn{spec(c.name, c.type_name, c.nullable, c.default_value)}};
        } else if constexpr (std::is_same_v<C, change::ChangeColumn>) {
          // The original name is used both to find the column and as the name in its new
          // definition, so this change keeps the name; renaming is an operation of its own.
          return S{S::ChangeColumn{given(c.original), spec(c.original, c.type_name, c.nullable, c.default_value)}};
        } else if constexpr (std::is_same_v<C, change::RenameColumn>) {
          return S{S::RenameColumn{given(c.original), given(c.name)}};
        } else if constexpr (std::is_same_v<C, change::DropColumn>) {
          return S{S::DropColumn{given(c.name)}};
        } else if constexpr (std::is_same_v<C, change::CreateIndex>) {
          // An index that does not say whether it is unique is made as a plain one.
          return S{S::CreateIndex{given(c.name), given_names(c.columns), c.unique.value_or(false)}};
        } else if constexpr (std::is_same_v<C, change::DropIndex>) {
          return S{S::DropIndex{given(c.name)}};
        } else if constexpr (std::is_same_v<C, change::PrimaryKey>) {
          return S{S::PrimaryKey{given(c.name), given_names(c.columns)}};
        } else if constexpr (std::is_same_v<C, change::UniqueKey>) {
          return S{S::UniqueKey{given(c.name), given_names(c.columns)}};
        } else if constexpr (std::is_same_v<C, change::ForeignKey>) {
          return S{foreign_key(c)};
        } else if constexpr (std::is_same_v<C, change::Check>) {
          return S{S::Check{given(c.name), c.expression.str()}};
        } else if constexpr (std::is_same_v<C, change::DropConstraint>) {
          return S{S::DropConstraint{given(c.name)}};
        } else if constexpr (std::is_same_v<C, change::RenameTable>) {
          return S{S::RenameTable{given(c.name)}};
        } else if constexpr (std::is_same_v<C, change::DropTable>) {
          // Carries no name: the table to drop is the `TableRef` passed next to the change.
          return S{S::DropTable{}};
        } else {
          // A new table is reviewed as a draft of its own, never as a change.
          static_assert(std::is_same_v<C, change::CreateTable>);
          // An empty placeholder that lets the visitor compile for this alternative;
          // `plan_schema_request` takes new tables out before calling. The assertion above turns a
          // newly added kind of change without a branch into a build error.
          return S{S::CreateTable{}};
        }
      },
      dto);
}

// Keep this list in step with the switch in `schema_plan_method`: a method accepted here without a
// case there is answered as not available.
bool answers_schema_plan_method(Method method) {
  switch (method) {
    case Method::designerOptions:
    case Method::planSchema:
    case Method::planColumns:
    case Method::applySchema:
    case Method::discardSchemaPlan: return true;
    default: return false;
  }
}

// The request is taken by value and lives in this coroutine's frame, which is what the handlers'
// `params` references rely on while they are awaited.
Async<MethodResult> schema_plan_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::designerOptions: {
      auto answering = designer_options(request.params<params::DesignerOptionsParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::planSchema: {
      auto answering = plan_schema(request.params<params::PlanSchemaParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::planColumns: {
      auto answering = plan_columns(request.params<params::PlanColumnsParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::applySchema: {
      auto answering = apply_schema(request.params<params::ApplySchemaParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::discardSchemaPlan:
      // Needs no spawn: the engine call returns its outcome directly, and that outcome is the
      // reply.
      co_return to_reply_value(
          DiscardedResult{engine::discard_schema_plan(*engine, request.params<params::SchemaPlanParams>().plan_id)});
    default: break;
  }
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
