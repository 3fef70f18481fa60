/*
 * Copies the engine's search records into wire records, field by field. The conversions build on
 * each other: a kept search is converted with the same hit and ending functions that are offered
 * on their own, so a hit or an ending has the same content by either route. The sentence about
 * failed tables is composed here from the kept failures, while the other texts are taken over as
 * the engine gives them.
 */
#include "server/wire/search_of_engine.h"

#include <fmt/format.h>

namespace vesk::server {

namespace {

EditColumnDto search_column_dto(const engine::SearchColumn& column) {
  EditColumnDto dto;
  dto.name = column.name;
  dto.kind = column.kind;
  dto.type_name = column.type_name;
  dto.pk_ordinal = column.pk_ordinal;
  dto.nullable = column.nullable;
  dto.generated = column.generated;
  dto.rowid = column.rowid;
  dto.blocked_why = column.blocked_why;
  dto.enum_labels = column.enum_labels;
  // A column without a fill leaves `dto.fill` as constructed. Of the four kinds only `Default`
  // carries a text along.
  if (column.fill) {
    switch (column.fill->kind) {
      case engine::SearchFill::Kind::Auto:
        dto.fill = insert_fill::Auto{};
        break;
      case engine::SearchFill::Kind::Default:
        dto.fill = insert_fill::Default{column.fill->text};
        break;
      case engine::SearchFill::Kind::Null:
        dto.fill = insert_fill::Null{};
        break;
      case engine::SearchFill::Kind::Required:
        dto.fill = insert_fill::Required{};
        break;
    }
  }
  return dto;
}

SearchOutcome search_outcome(engine::search_event::Ended::Outcome outcome) {
  switch (outcome) {
    case engine::search_event::Ended::Outcome::Completed:
      return SearchOutcome::Completed;
    case engine::search_event::Ended::Outcome::Cancelled:
      return SearchOutcome::Cancelled;
    case engine::search_event::Ended::Outcome::Failed:
      // Leaves the switch for the shared return below, which also gives a value outside the
      // enumerators a defined result.
      break;
  }
  return SearchOutcome::Failed;
}

// Gives no sentence at all when nothing failed, so the reply can tell that case from an empty
// text.
std::optional<std::string> failed_words(const engine::KeptSearch& kept) {
  if (kept.failed_total == 0) return std::nullopt;
  // The total can be larger than the kept list. Naming only some of the tables would mislead, so
  // just the count is given: a total of 12 with 10 kept gives "12 tables could not be searched."
  if (kept.failed_total > kept.failed.size()) {
    return fmt::format("{} tables could not be searched.", kept.failed_total);
  }
  std::string names;
  for (const engine::search_event::Failed& failed : kept.failed) {
    if (!names.empty()) names += ", ";
    names += failed.table.name;
  }
  if (kept.failed_total == 1) return fmt::format("1 table could not be searched: {}.", names);
  // Failures of `a` and `b` give "2 tables could not be searched: a, b."
  return fmt::format("{} tables could not be searched: {}.", kept.failed_total, names);
}

}  // namespace

SearchHitDto search_hit_dto(const engine::search_event::Hit& hit) {
  SearchHitDto dto;
  dto.table = hit.table;
  dto.columns.reserve(hit.columns.size());
  // Keeps the engine's column order and drops none, because `matched_columns` and the cells of
  // `rows` refer to columns by position.
  for (const engine::SearchColumn& column : hit.columns) dto.columns.push_back(search_column_dto(column));
  dto.columns_cut = hit.columns_cut;
  dto.rows = hit.rows;
  dto.more = hit.more;
  dto.matched_columns = hit.matched_columns;
  dto.filter = FilterDto{hit.filter.column, hit.filter.op, hit.filter.value};
  return dto;
}

SearchEndDto search_end_dto(const engine::search_event::Ended& ended) {
  SearchEndDto end;
  end.outcome = search_outcome(ended.outcome);
  end.error = ended.error;
  end.tables_searched = ended.tables_searched;
  end.tables_matched = ended.tables_matched;
  end.tables_failed = ended.tables_failed;
  end.capped = ended.capped;
  end.words = ended.words;
  return end;
}

SearchStateResult search_state_result(const engine::KeptSearch& kept) {
  SearchStateResult result;
  result.search_id = kept.search_id;
  result.conn = kept.conn;
  result.text = kept.text;
  result.include_views = kept.include_views;
  result.seq = kept.seq;
  // Without a current table the member stays empty, and `ended` below works the same way.
  if (kept.current) result.current = SearchCurrentDto{kept.current->table, kept.current->index, kept.current->total};
  result.hits.reserve(kept.hits.size());
  for (const auto& hit : kept.hits) result.hits.push_back(search_hit_dto(hit));
  result.failed.reserve(kept.failed.size());
  for (const auto& failed : kept.failed) result.failed.push_back({failed.table, failed.words, failed.error});
  // Sent beside the list because the list may hold fewer failures than the total.
  result.failed_total = kept.failed_total;
  result.failed_words = failed_words(kept);
  if (kept.ended) result.ended = search_end_dto(*kept.ended);
  return result;
}

}  // namespace vesk::server
