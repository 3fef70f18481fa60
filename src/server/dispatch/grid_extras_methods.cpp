/*
 * Answers the grid's requests for copying, pasting, filling, viewing values and following
 * references. The dispatcher at the end picks one function by method: those that finish without
 * waiting run inline on a borrowed request, while those that await the engine are spawned and own
 * their request and context. The usual path is to check the params, turn them into engine types,
 * call the engine and convert its result or refusal into a reply. Commands that name columns by
 * place also compare the table's present structure with the one the session was shown.
 */
#include "server/dispatch/grid_extras_methods.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/clipboard/clip_paste.h"
#include "engine/clipboard/row_copy.h"
#include "engine/clipboard/selection_summary.h"
#include "engine/references/row_references.h"
#include "engine/runs/value_view.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_key.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_states.h"
#include "server/dispatch/task_await.h"
#include "server/params/clipboard_check_params.h"
#include "server/params/copy_params.h"
#include "server/params/paste_and_fill_params.h"
#include "server/params/value_view_params.h"
#include "server/wire/cell_display.h"
#include "server/wire/changes_of_view.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/table_data_replies.h"
#include "server/wire/value_view_result.h"

namespace vesk::server {

namespace {

// Rows one request may copy; a larger selection is refused before any work.
constexpr std::size_t copy_request_cap = 10000;
// Line breaks one paste may carry.
constexpr std::size_t paste_line_cap = 5000;
// The most bytes of pretty JSON one reply carries.
constexpr std::size_t formatted_json_cap = 4'194'304;

engine::RowKey row_key(const std::vector<params::Text>& key) {
  engine::RowKey texts;
  texts.reserve(key.size());
  for (const params::Text& text : key) texts.push_back(text.str());
  return texts;
}

engine::OpenTableRef table_ref(const params::TableParams& table) {
  return {table.conn, table.schema.view(), table.name.view()};
}

MethodResult refused(std::string message) { return std::unexpected(ErrorDto::make("refused", std::move(message))); }

MethodResult changes_reply(engine::TableCommandResult result) {
  // The result is a variant: a text means the command was refused, and otherwise it must hold the
  // changes, or std::get throws.
  if (auto* refusal = std::get_if<std::string>(&result)) return refused(std::move(*refusal));
  return to_reply_value(changes_of_view(std::get<engine::TableChanges>(result)));
}

// Every line feed the clipboard reader accepts counts, quoted or not.
std::optional<ErrorDto> paste_line_refusal(std::string_view text) {
  if (static_cast<std::size_t>(std::ranges::count(text, '\n')) <= paste_line_cap) return std::nullopt;
  return ErrorDto::make("refused", "Paste at most " + std::to_string(paste_line_cap) + " rows at once");
}

// Whether the session was sent the table's columns as they are now. A
// command that names columns by their place means the places its window
// shows; after the columns changed, they may be other columns. A result
// opened for editing keeps its columns, so its places always hold.
bool shows_current_columns(const ArmContext& context, const params::TableParams& table) {
  if (engine::is_pseudo_table_schema(table.schema.view())) return true;
  const std::optional<std::uint64_t> current =
      context.engine->tables->open_views().structure(table.conn, table.schema.view(), table.name.view());
  if (!current) return true;  // not open: the command itself says so
  // The table is open at this point, so a request without a session counts as stale: there is no
  // record of what its window shows.
  return context.session && context.session->shown_structures.shows(table.conn, table.schema.view(),
                                                                     table.name.view(), *current);
}

std::optional<ErrorDto> stale_columns_refusal(const ArmContext& context, const params::TableParams& table) {
  if (shows_current_columns(context, table)) return std::nullopt;
  return ErrorDto::make("refused", std::string(engine::schema_changed_text));
}

MethodResult paste_cells(UiRequest& request, const ArmContext& context) {
  const engine::EngineState& engine = *context.engine;
  auto& params = request.params<params::PasteCellsParams>();
  if (auto refusal = paste_line_refusal(params.text.view())) return std::unexpected(std::move(*refusal));
  // Both refusals come before the engine is called, so a refused paste changes nothing. When both
  // apply, the line limit is the one reported.
  if (auto refusal = stale_columns_refusal(context, params.table)) return std::unexpected(std::move(*refusal));
  engine::PasteAnchor anchor;
  anchor.row_keys.reserve(params.anchor.row_keys.size());
  for (const auto& key : params.anchor.row_keys) anchor.row_keys.push_back(row_key(key));
  anchor.col = params.anchor.col.value_or(params::Usize{}).value;
  anchor.first_row = params.anchor.first_row.value_or(0);
  anchor.rows = params.anchor.rows.value_or(0);
  anchor.cols = params.anchor.cols.value_or(0);
  return changes_reply(engine::paste_cells(engine, table_ref(params.table), params.text.view(), anchor));
}

MethodResult paste_rows(UiRequest& request, const ArmContext& context) {
  const engine::EngineState& engine = *context.engine;
  auto& params = request.params<params::PasteRowsParams>();
  if (auto refusal = paste_line_refusal(params.text.view())) return std::unexpected(std::move(*refusal));
  const std::uint64_t start = params.start_col.value_or(params::Usize{}).value;
  // Rows under a header name their columns; without one they fill the
  // places the window shows.
  const bool places_hold = shows_current_columns(context, params.table);
  // A stale window does not end the request here, because whether places matter depends on the
  // header, which is not examined in this function; places_hold carries the answer to the engine.
  return changes_reply(engine::paste_rows(engine, table_ref(params.table), params.text.view(), start, places_hold));
}

MethodResult classify_clip(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::ClassifyClipParams>();
  auto inspected = engine::inspect_paste_text(engine, table_ref(params.table), params.text.view());
  // A text is the reason for a refusal; otherwise the bool says which kind of clip it is, true for
  // cells and false for rows.
  if (auto* refusal = std::get_if<std::string>(&inspected)) return refused(std::move(*refusal));
  return to_reply_value(ClipKindResult{std::get<bool>(inspected) ? ClipKind::Cells : ClipKind::Rows});
}

MethodResult fill_cells(UiRequest& request, const ArmContext& context) {
  const engine::EngineState& engine = *context.engine;
  auto& params = request.params<params::FillCellsParams>();
  // The columns to fill are sent as places, so a stale window is refused before the source or the
  // keys are converted.
  if (auto refusal = stale_columns_refusal(context, params.table)) return std::unexpected(std::move(*refusal));
  engine::FillSource source;
  if (const auto* value = std::get_if<params::fill_source::Value>(&params.source)) {
    source.kind = engine::FillSource::Kind::Value;
    // A Value source may come without a text; source.value then keeps its initial state and is not
    // set to an empty text.
    if (value->value) source.value = value->value->str();
  } else if (std::holds_alternative<params::fill_source::Down>(params.source)) {
    source.kind = engine::FillSource::Kind::Down;
  } else {
    // Right is the fallback: a kind added to the request's source needs its own branch above, or
    // it would be filled as Right.
    source.kind = engine::FillSource::Kind::Right;
  }
  std::vector<engine::RowKey> keys;
  keys.reserve(params.row_keys.size());
  for (const auto& key : params.row_keys) keys.push_back(row_key(key));
  std::vector<std::uint64_t> cols(params.cols.begin(), params.cols.end());
  return changes_reply(
      engine::fill_cells(engine, table_ref(params.table), source, keys, cols, params.first_row.value_or(0)));
}

MethodResult check_row_json(UiRequest& request, const engine::EngineState& engine) {
  auto& params = request.params<params::CheckRowJsonParams>();
  // The engine answers with a problem text or with nothing, and nothing means the JSON passed, so
  // a plain OkResult is the reply.
  if (auto problem = engine::check_row_json(engine, params.table.conn, params.table.schema.view(),
                                            params.table.name.view(), row_key(params.key), params.text.view())) {
    return refused(std::move(*problem));
  }
  return to_reply_value(OkResult{});
}

MethodResult format_json(UiRequest& request) {
  auto pretty = engine::pretty_json(request.params<params::FormatJsonParams>().text.view());
  if (!pretty) return refused(std::move(pretty.error()));
  // The size is measured after formatting, because indentation can make the output much larger
  // than the text that was sent. Exactly 4194304 bytes still pass.
  if (pretty->size() > formatted_json_cap) {
    return refused("The formatted JSON would be over 4 MiB, which is too large to return");
  }
  return to_reply_value(TextResult{std::move(*pretty)});
}

MethodResult aggregate(UiRequest& request) {
  auto& params = request.params<params::AggregateParams>();
  std::vector<engine::Cell> cells;
  cells.reserve(params.cells.size());
  // A null entry becomes a default Cell rather than an empty text, so that null and empty are not
  // merged here.
  for (const auto& cell : params.cells) cells.push_back(cell ? engine::Cell(cell->str()) : engine::Cell());
  return to_reply_value(SummaryResult{engine::summarize_cells(cells).text});
}

CutDto cut_dto(const engine::CellSummary& summary) {
  switch (summary.kind) {
    case engine::CellSummary::Kind::Cut:
      return cell_display::Cut{summary.size, summary.label};
    case engine::CellSummary::Kind::Binary:
      return cell_display::Binary{summary.size, summary.label};
    case engine::CellSummary::Kind::Plain:
      break;
  }
  return cell_display::Plain{};
}

TreeToken tree_token(const engine::TreeRow& row) {
  // Containers are settled first, whatever their text, and the empty test must come before
  // front(), which needs at least one character.
  if (row.container || row.text.empty()) return TreeToken::Punct;
  // The quote test keeps the text "true" in its quotes a String, while a bare true goes on to
  // become a Keyword.
  if (row.text.front() == '"') return TreeToken::String;
  if (row.text == "true" || row.text == "false" || row.text == "null") return TreeToken::Keyword;
  return TreeToken::Number;
}

ValueBody value_body(engine::ValueBody body) {
  switch (body) {
    case engine::ValueBody::Json:
      return ValueBody::Json;
    case engine::ValueBody::Binary:
      return ValueBody::Binary;
    case engine::ValueBody::Text:
      break;
  }
  return ValueBody::Text;
}

ValueViewResult value_view_result(engine::ValueView view) {
  ValueViewResult out;
  out.body = value_body(view.body);
  out.null = view.null;
  out.text = std::move(view.text);
  out.truncated = view.truncated;
  out.size = view.size;
  out.size_word = std::move(view.size_word);
  if (view.cut) out.cut = cut_dto(*view.cut);
  if (view.image_mime) {
    out.image_mime = std::string(*view.image_mime);
    // The format is the part after the slash: for image/png the slash is at 5, and the text from 6
    // on is png. Without a slash, npos + 1 wraps to 0 and the whole text is used.
    out.image_format = out.image_mime->substr(out.image_mime->find('/') + 1);
  }
  out.hex_lines = std::move(view.hex_lines);
  out.hex_more = view.hex_more;
  out.tree_rows.reserve(view.tree_rows.size());
  for (engine::TreeRow& row : view.tree_rows) {
    // The token is worked out first because the braces below move row.text away; read after that,
    // the text could be empty and be classed as Punct.
    const TreeToken tok = tree_token(row);
    out.tree_rows.push_back(
        TreeRowDto{row.depth, std::move(row.path), std::move(row.key), std::move(row.text), tok, row.container, row.open});
  }
  out.tree_more = view.tree_more;
  out.json_error = std::move(view.json_error);
  limit_value_view(out);
  return out;
}

base::Async<MethodResult> value_view(UiRequest request, ArmContext context) {
  // The params are referenced inside the request, which the coroutine owns, so the reference stays
  // valid across the await below.
  auto& params = request.params<params::ValueViewRaw>();
  // The column is looked up even when the value was sent along, since its value class is needed to
  // describe the value.
  core::Result<engine::TableColumn> column = engine::table_column_error(
      *context.engine, params.table.conn, params.table.schema.view(), params.table.name.view(), params.column.view());
  if (!column) co_return std::unexpected(ErrorDto::from_error(column.error()));
  engine::Cell value;
  // A key wins over a sent value: the cell is read through the engine and params.value is not
  // looked at.
  if (params.key) {
    auto reading = engine::read_cell_value(context.engine, params.table.conn, params.table.schema.str(),
                                           params.table.name.str(), params.column.str(), row_key(*params.key));
    core::Result<engine::Cell> read = co_await std::move(reading);
    if (!read) co_return std::unexpected(ErrorDto::from_error(read.error()));
    value = std::move(*read);
  } else if (params.value.state == params::ThreeState<params::Text>::State::NotGiven) {
    // Leaving the value out is an error, but an explicit null is not: it skips the last branch
    // too, and value stays the default Cell, which stands for null.
    co_return std::unexpected(ErrorDto::bad_request("valueView needs a value, or a key to read it by"));
  } else if (params.value.given()) {
    value = params.value.value.str();
  }
  std::set<std::string, std::less<>> collapsed;
  if (params.collapsed) {
    for (const params::Text& path : *params.collapsed) collapsed.insert(path.str());
  }
  co_return to_reply_value(value_view_result(engine::describe_cell_value(column->value_class, value, collapsed)));
}

base::Async<MethodResult> value_image(UiRequest request, ArmContext context) {
  auto& params = request.params<params::ValueImageRaw>();
  engine::Cell value;
  if (params.key) {
    // The table and column are optional in these params because a sent value needs none of them;
    // with a key, all four must be there to find the cell.
    if (!params.conn || !params.schema || !params.name || !params.column) {
      co_return std::unexpected(ErrorDto::bad_request("valueImage with a key needs conn, schema, name and column"));
    }
    auto reading = engine::read_cell_value(context.engine, *params.conn, params.schema->str(), params.name->str(),
                                           params.column->str(), row_key(*params.key));
    core::Result<engine::Cell> read = co_await std::move(reading);
    if (!read) co_return std::unexpected(ErrorDto::from_error(read.error()));
    value = std::move(*read);
  } else if (params.value.state == params::ThreeState<params::Text>::State::NotGiven) {
    co_return std::unexpected(ErrorDto::bad_request("valueImage needs a value, or a key to read it by"));
  } else if (params.value.given()) {
    value = params.value.value.str();
  }
  ValueImageResult result;
  // When no image comes back, that is no error: result.image stays unset and the reply is still a
  // success.
  if (std::optional<engine::ValueImage> image = engine::encode_value_image(value)) {
    result.image = ValueImageDto{std::string(engine::image_format(image->kind)), std::string(image->mime),
                                 image->size, std::move(image->base64)};
  }
  co_return to_reply_value(result);
}

base::Async<MethodResult> copy_rows(UiRequest request, ArmContext context) {
  auto& params = request.params<params::CopyRowsParams>();
  if (params.keys.size() > copy_request_cap) {
    co_return std::unexpected(
        ErrorDto::make("refused", "Copy at most " + std::to_string(copy_request_cap) + " rows at once"));
  }
  // Only a request with a column list depends on places, so a copy without one is accepted from a
  // stale window.
  if (params.cols) {
    if (auto refusal = stale_columns_refusal(context, params.table)) co_return std::unexpected(std::move(*refusal));
  }
  // Keys and columns start empty and are filled below. With no column list, copy.cols stays empty,
  // so the engine receives the same as for a list sent empty.
  engine::CopyRowsRequest copy{params.table.conn, params.table.schema.str(), params.table.name.str(), {}, {},
                               params.format};
  copy.keys.reserve(params.keys.size());
  for (const auto& key : params.keys) copy.keys.push_back(row_key(key));
  if (params.cols) copy.cols.assign(params.cols->begin(), params.cols->end());
  auto copying = engine::copy_table_rows(context.engine, std::move(copy));
  core::Result<std::string> text = co_await std::move(copying);
  if (!text) co_return std::unexpected(ErrorDto::from_error(text.error()));
  co_return copy_text_reply(CopyRowsResult{std::move(*text)});
}

base::Async<MethodResult> copy_cell(UiRequest request, ArmContext context) {
  auto& params = request.params<params::CopyCellParams>();
  // The column is given by name rather than by place, so no check for changed columns is made
  // here.
  auto copying = engine::copy_cell_text(context.engine, params.table.conn, params.table.schema.str(),
                                        params.table.name.str(), row_key(params.key), params.column.str());
  core::Result<std::string> text = co_await std::move(copying);
  if (!text) co_return std::unexpected(ErrorDto::from_error(text.error()));
  co_return copy_text_reply(CopyRowsResult{std::move(*text)});
}

TableLinkDto link_dto(engine::RelationshipLink link) {
  TableLinkDto dto;
  dto.direction = link.direction == engine::LinkDirection::Outgoing ? LinkDirection::Outgoing : LinkDirection::Incoming;
  dto.name = std::move(link.name);
  dto.columns = std::move(link.columns);
  dto.other_table = params::TableRefDto{link.other_schema, link.other_name};
  dto.other_columns = std::move(link.other_columns);
  dto.other_label = std::move(link.other_label);
  if (link.target) {
    LinkTargetDto target{std::move(link.target->schema), std::move(link.target->name), {}};
    for (const engine::LinkFilter& filter : link.target->filters) {
      // Each engine filter gives a column and a value; the operator KeyEquals is added here. Two
      // filters in the target give two in the reply, in the same order.
      target.filters.push_back(FilterDto{filter.column, core::FilterOp::KeyEquals, filter.value});
    }
    dto.target = std::move(target);
  }
  dto.reason = std::move(link.reason);
  return dto;
}

base::Async<MethodResult> table_references(UiRequest request, ArmContext context) {
  auto& params = request.params<params::TableReferencesParams>();
  std::optional<engine::RowValues> row;
  // No row and an empty row are different requests: without one, row stays unset, while an empty
  // list gives a RowValues with no cells.
  if (params.row) {
    row.emplace();
    row->reserve(params.row->size());
    for (const auto& cell : *params.row) row->push_back(cell ? engine::Cell(cell->str()) : engine::Cell());
  }
  auto loading = engine::load_row_references(context.engine, params.table.conn, params.table.schema.str(),
                                             params.table.name.str(), std::move(row));
  core::Result<engine::RowReferences> references = co_await std::move(loading);
  if (!references) co_return std::unexpected(ErrorDto::from_error(references.error()));
  TableReferencesResult result;
  result.truncated = references->truncated;
  result.links.reserve(references->links.size());
  // The links are moved out one by one, so references->links holds moved-from entries afterwards
  // and must not be read again.
  for (engine::RelationshipLink& link : references->links) result.links.push_back(link_dto(std::move(link)));
  co_return to_reply_value(result);
}

}  // namespace

bool answers_grid_extras_method(Method method) {
  // These twelve methods must match the arms of grid_extras_method: one listed here without an arm
  // there would end in the not-available reply.
  switch (method) {
    case Method::tableReferences:
    case Method::checkRowJson:
    case Method::valueView:
    case Method::valueImage:
    case Method::formatJson:
    case Method::aggregate:
    case Method::copyRows:
    case Method::copyCell:
    case Method::pasteCells:
    case Method::pasteRows:
    case Method::fillCells:
    case Method::classifyClip:
      return true;
    default:
      return false;
  }
}

base::Async<MethodResult> grid_extras_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    // The arms from here to classifyClip run without a task of their own and borrow the request,
    // which this coroutine keeps alive until they return.
    case Method::checkRowJson:
      co_return check_row_json(request, *context.engine);
    case Method::formatJson:
      co_return format_json(request);
    case Method::aggregate:
      co_return aggregate(request);
    case Method::pasteCells:
      co_return paste_cells(request, context);
    case Method::pasteRows:
      co_return paste_rows(request, context);
    case Method::fillCells:
      co_return fill_cells(request, context);
    case Method::classifyClip:
      co_return classify_clip(request, *context.engine);
    case Method::valueView:
      // The spawned coroutine takes over the request and the context, so neither may be used later
      // in the arm. The method was read by the switch before the move.
      co_return co_await spawn_and_await(value_view(std::move(request), std::move(context)));
    case Method::valueImage:
      co_return co_await spawn_and_await(value_image(std::move(request), std::move(context)));
    case Method::copyRows:
      co_return co_await spawn_and_await(copy_rows(std::move(request), std::move(context)));
    case Method::copyCell:
      co_return co_await spawn_and_await(copy_cell(std::move(request), std::move(context)));
    case Method::tableReferences:
      co_return co_await spawn_and_await(table_references(std::move(request), std::move(context)));
    default:
      break;
  }
  // Reached only through the default arm, where the request has not been moved from, so its method
  // can still be read.
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
