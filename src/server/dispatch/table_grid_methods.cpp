/*
 * Answers the table grid's methods: opening tables, loading pages of rows, reading values, staging
 * edits, and reviewing, refreshing and saving them. table_grid_method sends edit commands to
 * edit_command, which answers without suspending; most methods that wait for the engine run in a
 * task of their own through spawn_and_await, while page is awaited in place. Open tables and
 * staged edits live in the engine state and view slots in the session, so the handlers here
 * convert params, call the engine in the needed order and encode the outcome. Many commands reply
 * with the table's changes as they stand afterwards.
 */
#include "server/dispatch/table_grid_methods.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/edit_review.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_commands.h"
#include "engine/tables/row_detail.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/row_sheet.h"
#include "engine/tables/table_refresh.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_query_worker.h"
#include "engine/tables/staged_sql.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_save.h"
#include "engine/tables/table_states.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/special_cells.h"
#include "server/dispatch/task_await.h"
#include "server/params/cell_and_filter_params.h"
#include "server/params/cell_staging_params.h"
#include "server/params/value_view_params.h"
#include "server/params/row_operation_params.h"
#include "server/params/page_params.h"
#include "server/params/table_params.h"
#include "server/wire/cell_display.h"
#include "server/wire/changes_of_view.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/grid_replies.h"
#include "server/wire/table_data_replies.h"
#include "server/wire/table_entry.h"

namespace vesk::server {

namespace {

// Default is the one kind that carries text. Required is returned after the switch, so it also
// covers a kind that has no case.
InsertFillDto fill_dto(const engine::InsertFill& fill) {
  switch (fill.kind) {
    case engine::InsertFill::Kind::Auto:
      return insert_fill::Auto{};
    case engine::InsertFill::Kind::Default:
      return insert_fill::Default{fill.text};
    case engine::InsertFill::Kind::Null:
      return insert_fill::Null{};
    case engine::InsertFill::Kind::Required:
      break;
  }
  return insert_fill::Required{};
}

// The header of each column in table order. Labels and fills are looked up
// by the column's own name, so two columns of one enum type never share
// labels kept under the other's name.
OpenTableResult open_table_result(const engine::OpenTableView& view) {
  OpenTableResult result;
  result.total = view.row_count;
  result.columns.reserve(view.columns.size());
  for (const engine::TableColumn& column : view.columns) {
    engine::GridColumnRecord base = engine::grid_column_from_column(column);
    // Filled by position, so the order here must follow the members of EditColumnDto. The two
    // empty values at the end are the enum labels and the fill, set below when the view has an
    // entry for the column.
    EditColumnDto header{std::move(base.name), base.kind,     std::move(base.type_name), base.pk_ordinal,
                         base.nullable,        base.generated, base.rowid,               std::move(base.blocked_why),
                         std::nullopt,         std::nullopt};
    // The lookup goes through header.name because base.name has been moved into the header by now.
    // A column without an entry keeps its labels absent, which differs from an empty list.
    if (auto labels = view.enum_values.find(header.name); labels != view.enum_values.end()) {
      header.enum_labels = labels->second;
    }
    if (auto fill = view.fills.find(header.name); fill != view.fills.end()) header.fill = fill_dto(fill->second);
    result.columns.push_back(std::move(header));
  }
  return result;
}

// An absent list and an empty one both give no conditions, so the engine sees no difference
// between them.
std::vector<core::FilterCondition> filter_conditions(const std::optional<std::vector<params::FilterDto>>& filters) {
  std::vector<core::FilterCondition> conditions;
  if (!filters) return conditions;
  conditions.reserve(filters->size());
  for (const params::FilterDto& filter : *filters) {
    conditions.push_back({filter.column.view(), filter.value.view(), filter.op});
  }
  return conditions;
}

// The grouped form of filter_conditions. Groups keep their order, and an empty group is passed on
// as an empty group.
core::FilterGroups filter_groups(const std::optional<std::vector<std::vector<params::FilterDto>>>& groups) {
  core::FilterGroups result;
  if (!groups) return result;
  result.reserve(groups->size());
  for (const auto& group : *groups) result.push_back(filter_conditions(group));
  return result;
}

core::TableSort table_sort(const params::SortDto& sort) {
  // The flag is true for descending; every other direction means ascending.
  return {sort.column.str(), sort.dir == params::SortDir::Desc};
}

// Without a query this returns a default GridQuery. page compares against that default to choose
// its path, so a field that is set here without being asked for would push plain loads onto the
// query path.
engine::GridQuery grid_query(const std::optional<params::QueryDto>& query) {
  engine::GridQuery grid;
  if (!query) return grid;
  if (query->sort) grid.sort = table_sort(*query->sort);
  // The further sorts keep their order, the first being the next tie-breaker. They are copied
  // whether or not a main sort is present.
  if (query->then_by) {
    for (const params::SortDto& sort : *query->then_by) grid.then_by.push_back(table_sort(sort));
  }
  grid.filters = filter_conditions(query->filters);
  grid.any_of = filter_groups(query->any_of);
  return grid;
}

// Key texts stay in the order sent. The order matters, since the engine gets bare texts with no
// column names to match them by.
engine::RowKey row_key(const std::vector<params::Text>& key) {
  engine::RowKey texts;
  texts.reserve(key.size());
  for (const params::Text& text : key) texts.push_back(text.str());
  return texts;
}

// The request is taken by value, so it lives in the coroutine's frame and the params reference
// stays good across the await.
base::Async<MethodResult> open_table(UiRequest request, ArmContext context) {
  auto& params = request.params<params::OpenTableParams>();
  auto loading = engine::load_table_structure(context.engine, params.conn, params.schema.str(), params.name.str());
  core::Result<engine::OpenTableView> view = co_await std::move(loading);
  if (!view) co_return std::unexpected(ErrorDto::from_error(view.error()));
  // Notes in the session which structure this client has been shown. Without a session the step is
  // skipped and the reply is the same.
  if (context.session) {
    context.session->shown_structures.shown(params.conn, params.schema.view(), params.name.view(), view->structure);
  }
  co_return to_reply_value(open_table_result(*view));
}

// Rows one page load asks for: at least one, never above the session's
// bound.
std::uint32_t page_row_count(std::uint32_t limit, std::uint32_t bound) {
  // A limit of 0 gives 1. Otherwise the smaller number wins, with the bound itself raised to at
  // least 1: limit 500 and bound 200 give 200, limit 500 and bound 0 give 1.
  if (limit == 0) return 1;
  return std::min(limit, std::max<std::uint32_t>(bound, 1));
}

// The table's structure loaded in a task of its own, as "openTable" loads
// it, so that a request dropped meanwhile still leaves the table open.
base::Async<std::optional<ErrorDto>> open_table_for_page(engine::EngineContext engine, std::uint64_t conn,
                                                         std::string schema, std::string name) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The strings are moved into the new task, so it depends on nothing in this coroutine if that is
  // dropped while waiting.
  base::JoinHandle<core::Result<engine::OpenTableView>> task =
      base::spawn(executor, engine::load_table_structure(std::move(engine), conn, std::move(schema), std::move(name)));
  base::JoinResult<core::Result<engine::OpenTableView>> joined = co_await std::move(task).join();
  // Two layers can fail. An empty join means that the task ended without a result and is answered
  // with a fixed message; an error inside the joined result is the load's own and keeps its text.
  if (!joined) co_return ErrorDto::make("other", std::string(request_failed_message));
  if (!*joined) co_return ErrorDto::from_error(joined->error());
  co_return std::nullopt;
}

// Written straight as text: a page of rows built as a value first costs
// about twice as much as the reply itself.
std::string page_reply_text(PageResult& result) {
  // Must come before the text is written, as the special cells are part of the reply and are
  // worked out from its rows.
  result.special = special_cells(result.rows);
  // The rows' texts and, for each, about its key.
  std::size_t expected = 256;
  // An estimate of the reply's length. Two rows with text sizes 100 and 60 give 256 + 116 + 76 =
  // 448, and a page without rows gives 256.
  for (const core::PageRow& row : result.rows) expected += row_text_size(row) + 16;
  return to_reply_text(result, expected);
}

// The rows and keys go back to the page once written, for the table to keep.
std::string write_grid_page(engine::GridPage& page) {
  PageResult result;
  result.offset = page.page.offset;
  // Rows and keys are moved to the reply and back instead of copied, so a large page exists once
  // in memory. In between, the page's own lists must not be read.
  result.rows = std::move(page.page.rows);
  result.keys = std::move(page.keys);
  result.total = page.row_count;
  result.filtered_total = page.filtered_count;
  result.generation = page.generation;
  std::string text = page_reply_text(result);
  // Works because page_reply_text takes the result by reference and leaves its rows and keys in
  // place. Without these two moves the engine would get the page back with nothing to keep.
  page.page.rows = std::move(result.rows);
  page.keys = std::move(result.keys);
  return text;
}

// Runs on the request task: a grid waits on each page as it scrolls, and a
// task of its own cost two more hand-offs between threads a page. A request
// dropped meanwhile drops the worker's read, which cancels it on the core.
base::Async<MethodResult> page(UiRequest request, ArmContext context) {
  auto& params = request.params<params::PageParams>();
  const std::uint64_t conn = params.conn;
  std::string schema = params.schema.str();
  std::string name = params.name.str();
  const engine::EngineContext& engine = context.engine;
  // A page may be asked for before the table was opened, or after its state was closed. The
  // structure is loaded first then, and a failure there is the reply.
  if (!engine::copy_open_table(*engine, conn, schema, name)) {
    auto opening = open_table_for_page(engine, conn, schema, name);
    std::optional<ErrorDto> failed = co_await std::move(opening);
    if (failed) co_return std::unexpected(std::move(*failed));
  }
  const std::uint32_t rows = page_row_count(params.limit, context.dispatch_count);
  // Zero stands for "not given" in both fields, so a client that sends 0 is treated like one that
  // leaves the field out.
  const std::uint64_t view = params.view.value_or(0);
  const std::uint64_t generation = params.generation.value_or(0);
  // Slots separate the views that one session has on the same table. Slot 0 is used when no view
  // is named, and the session is not touched in that case.
  const std::uint64_t slot = view != 0 ? context.session->session_map.slot_for(conn, schema, name, view) : 0;
  engine::GridQuery query = grid_query(params.query);

  // A view, a generation or any sort or filter leads to the query path. A request with none of
  // them, such as offset 0 and limit 100 alone, falls through to the plain reload below.
  if (view != 0 || generation != 0 || query != engine::GridQuery{}) {
    // Without a number of the front end's own, the table's next query
    // number keeps this load newer than every load before it.
    const std::uint64_t number =
        generation != 0 ? generation : engine::next_table_query_seq(*engine->tables, conn, schema, name);
    // The query is moved away here, after the comparison above has used it. write_grid_page is
    // handed over as a function, so the reply's text comes back finished in loaded->written.
    auto querying = engine::query_table_rows(engine, conn, schema, name, slot, number, std::move(query),
                                             params.offset, rows, write_grid_page);
    core::Result<engine::GridPage> loaded = co_await std::move(querying);
    if (!loaded) co_return std::unexpected(page_query_error(loaded.error()));
    // The rows are kept for editing once the reply is on its way.
    std::optional<engine::PageRowsToKeep> rows = std::move(loaded->to_keep);
    // Nothing to keep, so the reply goes out without a follow-up step.
    if (!rows) co_return ReplyResult::written(std::move(loaded->written));
    // The rows are moved into the closure, which is why it needs a move-only function type, and
    // mutable lets it move them on. That empties the closure, so it is meant to run once.
    std::move_only_function<void()> keep = [rows = std::move(*rows)]() mutable {
      engine::keep_page_rows(std::move(rows));
    };
    co_return ReplyResult::written(std::move(loaded->written), std::move(keep));
  }
  // The plain path reloads the open table's rows with its columns as the engine knows them now,
  // after any opening above.
  auto reloading = engine::reload_table_rows(engine, conn, schema, name,
                                             engine::open_table_columns(*engine, conn, schema, name),
                                             params.offset, rows);
  core::Result<engine::ReloadedRows> loaded = co_await std::move(reloading);
  if (!loaded) co_return std::unexpected(page_query_error(loaded.error()));
  PageResult result;
  result.rows = std::move(loaded->rows);
  result.offset = params.offset;
  result.keys = std::move(loaded->keys);
  // The table may have been closed while the rows were loading, so it is looked up again. If it is
  // gone, the page is still answered and total keeps its initial value.
  if (auto open = engine::copy_open_table(*engine, conn, schema, name)) result.total = open->row_count;
  co_return ReplyResult::written(page_reply_text(result));
}

// Counts under the same kind of filters and groups that page accepts, through the same converters,
// so a count and a page given equal filters describe the same rows.
base::Async<MethodResult> count(UiRequest request, ArmContext context) {
  auto& params = request.params<params::CountParams>();
  auto counting = engine::count_table_rows(context.engine, params.table.conn, params.table.schema.str(),
                                           params.table.name.str(), filter_conditions(params.filters),
                                           filter_groups(params.any_of));
  core::Result<std::uint64_t> counted = co_await std::move(counting);
  if (!counted) co_return std::unexpected(ErrorDto::from_error(counted.error()));
  co_return to_reply_value(CountResult{*counted});
}

base::Async<MethodResult> distinct(UiRequest request, ArmContext context) {
  auto& params = request.params<params::DistinctParams>();
  // Without a limit the engine's own maximum is asked for. A limit that was sent is passed on as
  // it is, with no clamping here.
  auto loading = engine::load_distinct_values(context.engine, params.table.conn, params.table.schema.str(),
                                              params.table.name.str(), params.column.str(),
                                              params.limit.value_or(engine::max_distinct_values));
  core::Result<std::vector<std::string>> values = co_await std::move(loading);
  if (!values) co_return std::unexpected(ErrorDto::from_error(values.error()));
  co_return to_reply_value(DistinctResult{std::move(*values)});
}

base::Async<MethodResult> cell(UiRequest request, ArmContext context) {
  auto& params = request.params<params::CellParams>();
  auto reading = engine::read_cell_value(context.engine, params.table.conn, params.table.schema.str(),
                                         params.table.name.str(), params.column.str(), row_key(params.key));
  core::Result<engine::Cell> value = co_await std::move(reading);
  // This tests the read, not the value. A cell that holds no text is a successful read and is
  // answered as an empty cell.
  if (!value) co_return std::unexpected(ErrorDto::from_error(value.error()));
  co_return to_reply_value(CellResult{std::move(*value)});
}

// The slot's lock is released before its requests are cancelled.
MethodResult release_view(UiRequest& request, ArmContext& context) {
  auto& params = request.params<params::ReleaseViewParams>();
  const std::optional<std::uint64_t> slot =
      context.session->session_map.release(params.table.conn, params.table.schema, params.table.name, params.view);
  // Cancels requests of the released slot alone, so other views of the same table go on loading.
  // When release returns no slot there is nothing to cancel, and the reply is still ok.
  if (slot) engine::cancel_grid_requests(*context.engine, params.table.conn, params.table.schema.view(),
                                         params.table.name.view(), *slot);
  return to_reply_value(OkResult{});
}

// DropInsert is returned after the switch, so a value without a case would also end there.
EditAction edit_action(engine::ReviewUndo undo) {
  switch (undo) {
    case engine::ReviewUndo::UndoUpdate:
      return EditAction::UndoUpdate;
    case engine::ReviewUndo::UndoDelete:
      return EditAction::UndoDelete;
    case engine::ReviewUndo::DropInsert:
      break;
  }
  return EditAction::DropInsert;
}

// Takes the item by value so that its texts can be moved into the reply. What is read more than
// once, above all the key, has to be moved last.
ReviewItemDto review_item_dto(engine::ReviewItem item) {
  ReviewItemDto dto;
  switch (item.kind) {
    case engine::ReviewItem::Kind::Update:
      dto.kind = ReviewKind::Update;
      break;
    case engine::ReviewItem::Kind::Insert:
      dto.kind = ReviewKind::Insert;
      // Inserts alone get an edit action. For updates and deletes the field keeps its initial
      // value.
      dto.edit = EditAction::EditInsert;
      break;
    case engine::ReviewItem::Kind::Delete:
      dto.kind = ReviewKind::Delete;
      break;
  }
  dto.title = std::move(item.title);
  for (engine::ReviewCell& cell : item.cells) {
    // The column is copied here because the clash below may need it too, and that is where it is
    // finally moved.
    ReviewCellDto cell_dto{cell.column, std::move(cell.before), std::move(cell.after), std::nullopt};
    // A clash is reported only with a row key, since resolving it means naming the row. The key is
    // copied, as several cells of one row can clash and each needs it.
    if (cell.clash && item.key) cell_dto.clash = ReviewClashDto{*item.key, std::move(cell.column), cell.clash};
    dto.cells.push_back(std::move(cell_dto));
  }
  dto.undo = edit_action(item.undo);
  dto.undo_label = std::move(item.undo_label);
  // Moved only now, after the loop has made its copies. Moving it earlier would leave the clashes
  // with an emptied key.
  dto.key = std::move(item.key);
  dto.insert_id = item.insert_id;
  return dto;
}

MethodResult review_items(UiRequest& request, ArmContext& context) {
  auto& params = request.params<params::TableParams>();
  auto items = engine::review_table_edits(*context.engine, params.conn, params.schema, params.name);
  if (!items) return std::unexpected(ErrorDto::from_error(items.error()));
  ReviewItemsResult result;
  result.items.reserve(items->size());
  for (engine::ReviewItem& item : *items) result.items.push_back(review_item_dto(std::move(item)));
  return to_reply_value(result);
}

// Built from views of the request's texts. Callers hold the request for as long as they use the
// reference, and a new caller should do the same.
engine::OpenTableRef table_ref(const params::TableParams& table) {
  return {table.conn, table.schema.view(), table.name.view()};
}

// A command's refusal is answered "refused" with its text alone.
MethodResult changes_reply(engine::TableCommandResult result) {
  // The result holds either a text, which is the refusal, or the changes. The text has to be ruled
  // out before the changes are taken.
  if (auto* refusal = std::get_if<std::string>(&result)) return std::unexpected(ErrorDto::make("refused", *refusal));
  return to_reply_value(changes_of_view(std::get<engine::TableChanges>(result)));
}

// Three states that must stay apart: an explicit null, a given value, and the column's default. A
// value of length zero is still a value. The default is also what any other alternative falls back
// to.
engine::InsertCell insert_cell(const params::InsertCellDto& cell) {
  if (std::holds_alternative<params::insert_cell::Null>(cell)) return engine::InsertCell::null_cell();
  if (const auto* value = std::get_if<params::insert_cell::Value>(&cell)) {
    return engine::InsertCell::value(value->value.str());
  }
  return engine::InsertCell::default_cell();
}

MethodResult stage_cell(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::StageCellRaw>();
  engine::Cell value;
  // A missing value leaves the cell without text, which stages null. A text of length zero is
  // staged as that text, so clearing a cell and setting it to null are different edits.
  if (params.value) value = params.value->str();
  auto result = engine::stage_cell_edit(engine, table_ref(params.table), row_key(params.key), params.column, value);
  if (auto* refusal = std::get_if<std::string>(&result)) return std::unexpected(ErrorDto::make("refused", *refusal));
  // The reply wraps the changes in a StageResult, so changes_reply can't be used and the refusal
  // check is written out here.
  return to_reply_value(StageResult{true, changes_of_view(std::get<engine::TableChanges>(result))});
}

// Stages a whole row from its JSON text, where stage_cell takes one column. The answer has the
// same shape, so a client can treat both alike.
MethodResult stage_json(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::StageJsonParams>();
  auto result = engine::stage_row_json(engine, table_ref(params.table), row_key(params.key), params.text.view());
  if (auto* refusal = std::get_if<std::string>(&result)) return std::unexpected(ErrorDto::make("refused", *refusal));
  return to_reply_value(StageResult{true, changes_of_view(std::get<engine::TableChanges>(result))});
}

MethodResult duplicate_rows(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::DuplicateRowsParams>();
  std::vector<engine::RowKey> keys;
  keys.reserve(params.keys.size());
  // All keys go to the engine in one call, so there is a single result for the whole selection:
  // either one refusal, or the changes with the ids of the new rows.
  for (const auto& key : params.keys) keys.push_back(row_key(key));
  auto result = engine::duplicate_rows(engine, table_ref(params.table), keys);
  if (auto* refusal = std::get_if<std::string>(&result)) return std::unexpected(ErrorDto::make("refused", *refusal));
  auto& duplicated = std::get<engine::DuplicatedRows>(result);
  // The changes are read before the ids are moved out; braces evaluate their parts from left to
  // right.
  return to_reply_value(DuplicateRowsResult{changes_of_view(duplicated.changes), std::move(duplicated.ids)});
}

MethodResult resolve_clash(UiRequest& request, const engine::EngineState& engine) {
  auto& p = request.params<params::ResolveClashParams>();
  // Anything other than Theirs counts as Mine, which keeps the user's staged value.
  const engine::ClashPick pick =
      p.pick == params::ClashPick::Theirs ? engine::ClashPick::Theirs : engine::ClashPick::Mine;
  return changes_reply(engine::resolve_clash(engine, table_ref(p.table), row_key(p.key), p.column.view(), pick));
}

// Tells the client how a cell is shown in the sheet. Cut and Binary carry the size and a label;
// Plain carries neither and is also the answer for a kind without a case.
CutDto cut_dto(engine::CellSummary summary) {
  switch (summary.kind) {
    case engine::CellSummary::Kind::Cut:
      return cell_display::Cut{summary.size, std::move(summary.label)};
    case engine::CellSummary::Kind::Binary:
      return cell_display::Binary{summary.size, std::move(summary.label)};
    case engine::CellSummary::Kind::Plain:
      break;
  }
  return cell_display::Plain{};
}

// The row sheet: the detail record of the row, given by its cells or found
// by its key, with the headings and JSON text of its current values.
MethodResult row_detail(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::RowDetailParams>();
  const std::uint64_t conn = params.table.conn;
  const std::string_view schema = params.table.schema.view();
  const std::string_view name = params.table.name.view();
  core::Result<engine::RowDetail> found = [&] {
    // The key is used only when no cells were sent. If both are present, the cells win and the key
    // is ignored.
    if (!params.row) return engine::row_detail(engine, conn, schema, name, row_key(params.key));
    engine::RowValues values;
    values.reserve(params.row->size());
    // Cells without text stay in the list as empty ones, so that every value keeps the position of
    // its column.
    for (const auto& cell : *params.row) values.push_back(cell ? engine::Cell(cell->str()) : engine::Cell());
    return engine::row_detail_from_values(engine, conn, schema, name, values);
  }();
  // Answered as a refusal with the message alone, unlike the loading methods, which pass the whole
  // error to from_error.
  if (!found) return std::unexpected(ErrorDto::make("refused", found.error().message));
  engine::RowDetail& detail = *found;
  // Title, subtitle and JSON come from this second engine call, which needs the table's columns
  // beside the values that were found above.
  engine::RowSheet sheet =
      engine::row_sheet(engine::open_table_columns(engine, conn, schema, name), detail.values);
  RowDetailResult out;
  out.key = std::move(detail.key);
  // Copied, not moved, so detail.values stays whole; most of the other fields are moved out
  // because nothing reads them again.
  out.values = detail.values;
  out.original = std::move(detail.original);
  out.dirty.assign(detail.dirty.begin(), detail.dirty.end());
  out.editable = std::move(detail.editable);
  out.reasons = std::move(detail.reasons);
  // One entry per cell, in the same order, for the current values here and for the original ones
  // below.
  for (engine::CellSummary& cell : detail.cells) out.cells.push_back(cut_dto(std::move(cell)));
  for (engine::CellSummary& cell : detail.original_cells) out.original_cells.push_back(cut_dto(std::move(cell)));
  out.read_only = std::move(detail.read_only);
  out.title = std::move(sheet.title);
  out.subtitle = std::move(sheet.subtitle);
  out.json = std::move(sheet.json);
  out.json_omitted = std::move(sheet.json_omitted);
  return to_reply_value(out);
}

MethodResult delete_rows(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::DeleteRowsParams>();
  std::vector<engine::RowKey> keys;
  keys.reserve(params.keys.size());
  for (const auto& key : params.keys) keys.push_back(row_key(key));
  // The rows are passed together, so one reply covers them all.
  return changes_reply(engine::stage_row_deletes(engine, table_ref(params.table), keys));
}

// Discarding a draft whose columns changed reloads the structure, so the
// grid goes on with the table as it is now.
base::Async<MethodResult> discard_all(UiRequest request, ArmContext context) {
  auto& params = request.params<params::TableParams>();
  const engine::OpenTableRef table = table_ref(params);
  // Read before the discard, because it describes the draft that is about to go. Asked afterwards,
  // the answer could no longer tell whether a reload is due.
  const bool conflict = engine::table_state_view(*context.engine, table).schema_conflict;
  engine::TableChanges discarded = engine::discard_staged(*context.engine, table);
  // The common case: the columns are unchanged, so the engine's answer to the discard is the reply
  // and no load is started.
  if (!conflict) co_return to_reply_value(changes_of_view(discarded));
  auto loading = engine::load_table_structure(context.engine, params.conn, params.schema.str(), params.name.str());
  core::Result<engine::OpenTableView> view = co_await std::move(loading);
  // The discard has already taken place, so an error here tells of the reload alone.
  if (!view) co_return std::unexpected(ErrorDto::from_error(view.error()));
  // The state is read again because the changes in discarded were taken before the reload.
  co_return to_reply_value(changes_of_view(engine::table_state_view(*context.engine, table)));
}

// The structure first: with columns changed under a kept draft nothing is
// reloaded, so the draft is not merged with rows of another shape.
base::Async<MethodResult> refresh(UiRequest request, ArmContext context) {
  auto& params = request.params<params::TableParams>();
  // Query results shown as tables can't be loaded again by name, so they are refused before any
  // load is started.
  if (engine::is_pseudo_table_schema(params.schema.view())) {
    co_return std::unexpected(ErrorDto::make("refused", "Run the query again to refresh a result"));
  }
  const std::uint64_t conn = params.conn;
  // Copied out since the same names serve three engine calls and the table reference, across
  // several awaits.
  std::string schema = params.schema.str();
  std::string name = params.name.str();
  const engine::OpenTableRef table{conn, schema, name};
  auto loading = engine::load_table_structure(context.engine, conn, schema, name);
  core::Result<engine::OpenTableView> view = co_await std::move(loading);
  if (!view) co_return std::unexpected(ErrorDto::from_error(view.error()));
  // Read after the load, so that the conflict flag reflects the columns just fetched.
  engine::StagedView staged = engine::table_state_view(*context.engine, table);
  // A conflict is a normal reply, not an error: the client receives the kept draft's changes and
  // can see the conflict there.
  if (staged.schema_conflict) co_return to_reply_value(changes_of_view(engine::table_edit_reply(staged)));
  // Held between 1 and 50: a count of 0 gives 1, 20 stays 20, and 200 gives 50. The reload starts
  // at offset 0, wherever the client has scrolled to.
  const std::uint32_t pages = std::clamp<std::uint32_t>(context.dispatch_count, 1, 50);
  auto reloading = engine::reload_table_rows(context.engine, conn, schema, name,
                                             engine::open_table_columns(*context.engine, conn, schema, name), 0, pages);
  core::Result<engine::ReloadedRows> reloaded = co_await std::move(reloading);
  if (!reloaded) co_return std::unexpected(ErrorDto::from_error(reloaded.error()));
  // Runs after the rows are reloaded, so staged edits are checked against current data. Its
  // changes are the reply, which is how clashes found by a refresh reach the client.
  auto checking = engine::check_staged_rows(context.engine, conn, schema, name);
  core::Result<engine::TableChanges> checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(ErrorDto::from_error(checked.error()));
  co_return to_reply_value(changes_of_view(*checked));
}

// The tables and views of an open database, in the catalog's order.
base::Async<MethodResult> list_tables(UiRequest request, ArmContext context) {
  auto listing = engine::fetch_catalog(context.engine, request.params<params::ListTablesParams>().conn);
  core::Result<std::vector<core::TableEntry>> tables = co_await std::move(listing);
  if (!tables) co_return std::unexpected(ErrorDto::from_error(tables.error()));
  base::json::Array items;
  // The reply is a bare array with one value per entry. A database without tables gives an empty
  // array, not an error.
  for (const core::TableEntry& table : *tables) items.push_back(to_reply_value(table));
  co_return base::json::Value(std::move(items));
}

// Running requests are cancelled by the close; the session's view slots of
// the table go with it.
MethodResult forget_table(UiRequest& request, ArmContext& context) {
  auto& params = request.params<params::TableParams>();
  // The engine's state is closed first, then the session forgets its slots. The answer is ok
  // whatever was open.
  engine::close_table_state(*context.engine, table_ref(params));
  context.session->session_map.forget_table(params.conn, params.schema, params.name);
  return to_reply_value(OkResult{});
}

// Declared ahead because review_sql uses it before its definition further down.
base::Async<bool> reads_backslash_escapes(const engine::EngineContext& engine, std::uint64_t conn);

// The backslash flag of a MySQL session is asked first, so that the script
// reads back the same values there.
base::Async<MethodResult> review_sql(UiRequest request, ArmContext context) {
  auto& params = request.params<params::TableParams>();
  auto probing = reads_backslash_escapes(context.engine, params.conn);
  // The flag has to be known before the preview is built, as it decides how backslashes in text
  // values are written. For other engines the helper answers false without a query.
  const bool backslash_escapes = co_await std::move(probing);
  co_return to_reply_value(
      SqlResult{engine::staged_sql_preview(*context.engine, params.conn, params.schema, params.name, backslash_escapes)});
}

// Markdown is returned after the switch and so is also the result for a value without a case.
engine::ChangesFormat changes_format(params::ChangesFormatDto format) {
  switch (format) {
    case params::ChangesFormatDto::Sql:
      return engine::ChangesFormat::Sql;
    case params::ChangesFormatDto::Csv:
      return engine::ChangesFormat::Csv;
    case params::ChangesFormatDto::Json:
      return engine::ChangesFormat::Json;
    case params::ChangesFormatDto::Markdown:
      break;
  }
  return engine::ChangesFormat::Markdown;
}

base::Async<bool> reads_backslash_escapes(const engine::EngineContext& engine, std::uint64_t conn) {
  auto kind = engine->sessions->handle_kind(conn);
  // A connection without a known kind compares unequal to MySql and leaves here with false. The
  // dereference below is therefore reached only with a kind present.
  if (kind != core::EngineKind::MySql) co_return false;
  auto probing = engine::probe_dialect_settings(engine, conn, *kind);
  co_return (co_await std::move(probing)).backslash_escapes;
}

base::Async<MethodResult> copy_changes(UiRequest request, ArmContext context) {
  auto& params = request.params<params::CopyChangesParams>();
  // Asked for every format, not just for SQL, since the flag is an argument of the one copy call.
  auto probing = reads_backslash_escapes(context.engine, params.table.conn);
  const bool backslash_escapes = co_await std::move(probing);
  // The whole change list is the reply, however long: the owner asked for
  // all of it, and a cut list would read as a smaller change.
  co_return to_reply_value(CopyRowsResult{engine::copy_staged_changes(
      *context.engine, params.table.conn, params.table.schema, params.table.name, changes_format(params.format),
      backslash_escapes)});
}

// Run as its own task, so a save whose request goes away still reaches its
// merge and the table never stays Saving.
base::Async<MethodResult> save(UiRequest request, ArmContext context) {
  auto& params = request.params<params::TableParams>();
  // The names are copied into the engine's call, and the reply is built only after the whole save
  // has ended.
  auto saving = engine::save_table_edits(context.engine, params.conn, params.schema.str(), params.name.str());
  core::Result<engine::SavedTable> saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(ErrorDto::from_error(saved.error()));
  const engine::SaveCounts& applied = saved->applied;
  // The counts are given by position: updated, inserted, deleted. They report what this save
  // applied, while the changes beside them show what the table holds afterwards.
  co_return encode_applied_reply(
      SaveResult{SaveCountsDto{applied.updated, applied.inserted, applied.deleted}, changes_of_view(saved->changes)});
}

// Runs each command to its end without suspending. The methods handled here must match
// is_edit_command, which decides what reaches this switch.
MethodResult edit_command(UiRequest& request, const engine::EngineState& engine) {
  switch (request.method()) {
    case Method::stageCell:
      return stage_cell(request, engine);
    case Method::deleteRows:
      return delete_rows(request, engine);
    case Method::stageJson:
      return stage_json(request, engine);
    case Method::rowDetail:
      return row_detail(request, engine);
    case Method::duplicateRows:
      return duplicate_rows(request, engine);
    case Method::resolveClash:
      return resolve_clash(request, engine);
    // keepRow and discardRow take the same params, a table and a row key, and differ only in the
    // engine call.
    case Method::keepRow: {
      auto& params = request.params<params::KeyParams>();
      return changes_reply(engine::keep_row(engine, table_ref(params.table), row_key(params.key)));
    }
    case Method::discardRow: {
      auto& params = request.params<params::KeyParams>();
      return changes_reply(engine::discard_row(engine, table_ref(params.table), row_key(params.key)));
    }
    case Method::addInsert:
      return changes_reply(engine::add_insert_row(engine, table_ref(request.params<params::TableParams>())));
    case Method::setInsertCell: {
      auto& params = request.params<params::SetInsertCellParams>();
      // The row is named by its insert id, not by a key, since a staged insert may have no key
      // yet.
      return changes_reply(engine::set_insert_cell_command(engine, table_ref(params.table), params.id, params.column,
                                                           insert_cell(params.cell)));
    }
    case Method::dropInsert: {
      auto& params = request.params<params::InsertIdParams>();
      return changes_reply(engine::remove_insert_row(engine, table_ref(params.table), params.id));
    }
    case Method::undo:
      return changes_reply(engine::undo_staged(engine, table_ref(request.params<params::TableParams>())));
    case Method::redo:
      return changes_reply(engine::redo_staged(engine, table_ref(request.params<params::TableParams>())));
    case Method::getChanges:
      // Stages nothing: it reads the current state, so a client can fetch the changes without
      // editing. There is no refusal to check for.
      return to_reply_value(
          changes_of_view(engine::table_state_view(engine, table_ref(request.params<params::TableParams>()))));
    default:
      break;
  }
  return std::unexpected(not_available(request.method()));
}

// Decides between the direct path and the tasks. A method added to edit_command but not here never
// gets there; one added here alone is answered as not available.
bool is_edit_command(Method method) {
  switch (method) {
    case Method::stageCell:
    case Method::stageJson:
    case Method::rowDetail:
    case Method::deleteRows:
    case Method::duplicateRows:
    case Method::resolveClash:
    case Method::keepRow:
    case Method::discardRow:
    case Method::addInsert:
    case Method::setInsertCell:
    case Method::dropInsert:
    case Method::undo:
    case Method::redo:
    case Method::getChanges:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Edit commands are claimed through is_edit_command, so they are not repeated below. The list that
// follows must match the switch in table_grid_method.
bool answers_table_grid_method(Method method) {
  if (is_edit_command(method)) return true;
  switch (method) {
    case Method::copyChanges:
    case Method::reviewSql:
    case Method::listTables:
    case Method::refresh:
    case Method::forgetTable:
    case Method::save:
    case Method::discardAll:
    case Method::openTable:
    case Method::page:
    case Method::count:
    case Method::distinct:
    case Method::cell:
    case Method::releaseView:
    case Method::reviewItems:
      return true;
    default:
      return false;
  }
}

base::Async<MethodResult> table_grid_method(UiRequest request, ArmContext context) {
  // Edit commands are answered at once, with no task and no await. This has to come first, as the
  // switch below has no cases for them.
  if (is_edit_command(request.method())) co_return edit_command(request, *context.engine);
  switch (request.method()) {
    case Method::listTables:
      // Request and context are moved into the task, so neither may be used after this in the same
      // case. The other spawned cases follow the same pattern.
      co_return co_await spawn_and_await(list_tables(std::move(request), std::move(context)));
    case Method::forgetTable:
      co_return forget_table(request, context);
    case Method::refresh:
      co_return co_await spawn_and_await(refresh(std::move(request), std::move(context)));
    case Method::copyChanges:
      co_return co_await spawn_and_await(copy_changes(std::move(request), std::move(context)));
    case Method::reviewSql:
      co_return co_await spawn_and_await(review_sql(std::move(request), std::move(context)));
    case Method::save:
      co_return co_await spawn_and_await(save(std::move(request), std::move(context)));
    case Method::discardAll:
      co_return co_await spawn_and_await(discard_all(std::move(request), std::move(context)));
    case Method::openTable:
      co_return co_await spawn_and_await(open_table(std::move(request), std::move(context)));
    case Method::page: {
      // The one waiting method that is not spawned. It is therefore dropped together with its
      // request, which is what cancels a page nobody waits for any more.
      auto answering = page(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::count:
      co_return co_await spawn_and_await(count(std::move(request), std::move(context)));
    case Method::distinct:
      co_return co_await spawn_and_await(distinct(std::move(request), std::move(context)));
    case Method::cell:
      co_return co_await spawn_and_await(cell(std::move(request), std::move(context)));
    case Method::releaseView:
      // Answered in place like forgetTable and reviewItems: these handlers don't wait, so they
      // take request and context by reference.
      co_return release_view(request, context);
    case Method::reviewItems:
      co_return review_items(request, context);
    default:
      break;
  }
  // Reached only through the default case, where the request has not been moved, so its method can
  // still be read.
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
