#pragma once
// The review list of a table's staged edits: one item per changed row, per
// row marked for deletion and per new row, each with the cells that matter
// and the action of its button that takes the change back. The text
// renderings of staged changes read the same list.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct ClashEntry;

struct ReviewCell {
  std::string column;
  std::optional<std::string> before;  // value texts
  std::optional<std::string> after;
  std::optional<std::string> clash;  // the value now in the database, when the save clashed on this cell

  friend bool operator==(const ReviewCell&, const ReviewCell&) = default;
};

enum class ReviewUndo : std::uint8_t { UndoUpdate, UndoDelete, DropInsert };

struct ReviewItem {
  enum class Kind : std::uint8_t { Update, Insert, Delete };
  Kind kind = Kind::Update;
  std::string title;  // "Row " and the key text, or "New row " and its number
  std::vector<ReviewCell> cells;
  std::optional<RowKey> key;               // updates and deletions
  std::optional<std::uint64_t> insert_id;  // new rows; also the target of their edit action
  ReviewUndo undo = ReviewUndo::UndoUpdate;
  std::string undo_label;  // "Undo", "Keep row", "Remove"

  friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

// Texts longer than this many characters are cut in the list.
inline constexpr std::size_t review_text_chars = 120;

// "NULL", two double quotes for an empty text, the summary of a binary or
// partly loaded value, a long text cut with "…", else the text itself.
std::string review_value_text(const Cell& value);

// Each key column's name and value, in key order, joined with ", ".
std::string review_key_text(std::span<const TableColumn> columns, const RowKey& key);

using ClashRecords = std::map<RowKey, std::vector<ClashEntry>>;

// Updates in row-key order (a row also marked for deletion shows only as a
// deletion), then deletions in row-key order, then new rows as added.
std::vector<ReviewItem> build_edit_review(const TableDraft& draft, std::span<const TableColumn> columns);
std::vector<ReviewItem> build_edit_review(const TableDraft& draft, const ClashRecords& clashes,
                                          std::span<const TableColumn> columns);

// The list of the open table's staged edits, read under its state's lock so
// it matches one state of the draft.
core::Result<std::vector<ReviewItem>> review_table_edits(const EngineState& engine, std::uint64_t handle,
                                                         std::string_view schema, std::string_view name);

}  // namespace vesk::engine
