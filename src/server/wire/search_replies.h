#pragma once
// The database search as its methods answer it: the started search, the
// polled state with its hits, failures and ending, and the one-key replies
// of cancelling and discarding. Hit columns go through the table-data
// column writer with optional keys left out (the "search.hit" event writes
// them null instead).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/table_ref.h"
#include "core/error/vesk_error.h"
#include "server/wire/edit_column.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/filter_dto_writer.h"
#include "server/wire/object_replies.h"

namespace vesk::server {

// searchStart.
struct SearchStartResult {
  std::uint64_t job_id = 0;
  std::uint64_t search_id = 0;
};

// The table being searched now.
struct SearchCurrentDto {
  core::TableRef table;
  std::uint32_t index = 0;
  std::uint32_t total = 0;
};

// One table with matches.
struct SearchHitDto {
  core::TableRef table;
  std::vector<EditColumnDto> columns;
  bool columns_cut = false;
  std::vector<core::PageRow> rows;  // cells in the order of `columns`; null for SQL NULL
  bool more = false;
  std::vector<std::uint32_t> matched_columns;  // positions in `columns`
  FilterDto filter;                            // opens the table on the matching rows
};

// The hit's writing table in either column form: `ReplyOf<SearchHitDto>` is
// LeftOut (searchState); the "search.hit" event takes Nulls.
const ReplyOps& search_hit_ops(EditColumnForm form);

// One table that could not be searched.
struct SearchFailureDto {
  core::TableRef table;
  std::string words;
  core::VeskError error;
};

enum class SearchOutcome : std::uint8_t { Completed, Cancelled, Failed };

struct SearchEndDto {
  SearchOutcome outcome = SearchOutcome::Completed;
  std::optional<core::VeskError> error;  // the search's own failure; null otherwise
  std::uint64_t tables_searched = 0;
  std::uint64_t tables_matched = 0;
  std::uint64_t tables_failed = 0;
  bool capped = false;
  std::string words;
};

// searchState: "current" while it runs, "ended" once it ended (null
// otherwise).
struct SearchStateResult {
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::string text;
  bool include_views = false;
  std::uint64_t seq = 0;
  std::optional<SearchCurrentDto> current;
  std::vector<SearchHitDto> hits;
  std::vector<SearchFailureDto> failed;
  std::uint64_t failed_total = 0;
  std::optional<std::string> failed_words;
  std::optional<SearchEndDto> ended;
};

// cancel, searchCancel: whether a job or running search with that id was
// found and cancelled.
struct KnownResult {
  bool known = false;
};

// discardSchemaPlan, discardObjectPlan, importDiscard.
struct DiscardedResult {
  bool discarded = false;
};

VESK_REPLY_TYPE(SearchStartResult);
VESK_REPLY_TYPE(SearchCurrentDto);
VESK_REPLY_TYPE(SearchHitDto);
VESK_REPLY_TYPE(SearchFailureDto);
VESK_REPLY_TYPE(SearchOutcome);
VESK_REPLY_TYPE(SearchEndDto);
VESK_REPLY_TYPE(SearchStateResult);
VESK_REPLY_TYPE(KnownResult);
VESK_REPLY_TYPE(DiscardedResult);

}  // namespace vesk::server
