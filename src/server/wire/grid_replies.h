#pragma once
// The replies of the table grid's own methods: filters and chips, the search
// bar, column layout and widths, the structure view, the row detail and the
// review of staged changes. "lock" and "unlock" answer the editing state
// (`SessionStateDto`) written whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/layout/column_layout.h"
#include "engine/layout/structure_view.h"
#include "server/params/search_pick_dto.h"
#include "server/params/search_step_params.h"
#include "server/wire/cell_display.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/filter_dto_writer.h"

namespace vesk::server {

using ColumnLayoutDto = engine::ColumnLayout;  // setLayout
using ColumnViewDto = engine::ColumnView;      // getView, and the "view" event
using StructureViewDto = engine::StructureView;
using StructureWidthDto = engine::StructureWidth;
using params::SearchPickDto;
using params::SearchStateDto;

// Alternatives of the condition, each a list of AND-ed filters.
using FilterGroupsDto = std::vector<std::vector<FilterDto>>;

struct ParseWhereResult {
  FilterGroupsDto groups;
};

struct SqlToChipsResult {
  std::vector<FilterDto> chips;
};

struct SearchSuggestionDto {
  std::string label;
  std::string hint;
  SearchPickDto pick;
};

struct SearchSuggestResult {
  std::vector<SearchSuggestionDto> items;
};

struct SearchStepResult {
  SearchStateDto state;
  std::string text;
  std::optional<std::string> error;
  bool changed = false;
  FilterGroupsDto groups;
};

struct SetWidthsResult {
  std::vector<float> widths;
};

struct RowDetailResult {
  std::vector<std::string> key;
  std::vector<std::optional<std::string>> values;
  std::vector<std::optional<std::string>> original;
  std::vector<std::uint64_t> dirty;
  std::vector<bool> editable;
  std::vector<std::optional<std::string>> reasons;
  std::vector<CutDto> cells;
  std::vector<CutDto> original_cells;
  std::optional<std::string> read_only;
  std::string title;
  std::optional<std::string> subtitle;  // left out when absent
  std::optional<std::string> json;
  std::vector<std::string> json_omitted;
};

enum class ReviewKind : std::uint8_t { Update, Insert, Delete };
// What undoing or editing one review item does.
enum class EditAction : std::uint8_t { UndoUpdate, UndoDelete, EditInsert, DropInsert };

struct ReviewClashDto {
  std::vector<std::string> key;
  std::string column;
  std::optional<std::string> theirs;
};

struct ReviewCellDto {
  std::string column;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<ReviewClashDto> clash;
};

struct ReviewItemDto {
  ReviewKind kind = ReviewKind::Update;
  std::string title;
  std::vector<ReviewCellDto> cells;
  EditAction undo = EditAction::UndoUpdate;
  std::string undo_label;
  std::optional<EditAction> edit;
  std::optional<std::vector<std::string>> key;
  std::optional<std::uint64_t> insert_id;
};

struct ReviewItemsResult {
  std::vector<ReviewItemDto> items;
};

VESK_REPLY_TYPE(ColumnLayoutDto);
VESK_REPLY_TYPE(ColumnViewDto);
VESK_REPLY_TYPE(StructureWidthDto);
VESK_REPLY_TYPE(StructureViewDto);
VESK_REPLY_TYPE(ParseWhereResult);
VESK_REPLY_TYPE(SqlToChipsResult);
VESK_REPLY_TYPE(SearchPickDto);
VESK_REPLY_TYPE(SearchSuggestionDto);
VESK_REPLY_TYPE(SearchSuggestResult);
VESK_REPLY_TYPE(params::Usize);
VESK_REPLY_TYPE(SearchStateDto);
VESK_REPLY_TYPE(SearchStepResult);
VESK_REPLY_TYPE(SetWidthsResult);
VESK_REPLY_TYPE(RowDetailResult);
VESK_REPLY_TYPE(ReviewKind);
VESK_REPLY_TYPE(EditAction);
VESK_REPLY_TYPE(ReviewClashDto);
VESK_REPLY_TYPE(ReviewCellDto);
VESK_REPLY_TYPE(ReviewItemDto);
VESK_REPLY_TYPE(ReviewItemsResult);

}  // namespace vesk::server
