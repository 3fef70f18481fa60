/*
 * Describes the JSON form of the search replies and of the small cancel and discard replies. Most
 * types have one static record table, but a hit has two that differ only in how its columns treat
 * absent keys; `search_hit_ops` chooses between them, and the state reply gets the left-out form
 * through `ReplyOf<SearchHitDto>`. Errors held as `core::VeskError` name their writer explicitly.
 */
#include "server/wire/search_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/error_field.h"

namespace vesk::server {

const ReplyOps& ReplyOf<SearchStartResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&SearchStartResult::job_id>("jobId"), reply_field<&SearchStartResult::search_id>("searchId")});
  return type.ops;
}

const ReplyOps& ReplyOf<SearchCurrentDto>::ops() {
  using R = SearchCurrentDto;
  static const ReplyRecordType type(
      {reply_field<&R::table>("table"), reply_field<&R::index>("index"), reply_field<&R::total>("total")});
  return type.ops;
}

namespace {

const ReplyOps& null_form_column() { return edit_column_ops(EditColumnForm::Nulls); }

// A list writer for the columns that differs from the default one only in its element writer. The
// callbacks see the vector as an untyped pointer, so `List` must stay the exact type of
// `SearchHitDto::columns`; the compiler cannot check the casts.
const ReplyOps& null_form_columns() {
  using List = std::vector<EditColumnDto>;
  static const ReplyListType type(
      &null_form_column, [](const void* l) { return static_cast<const List*>(l)->size(); },
      [](const void* l, std::size_t i) -> const void* { return &(*static_cast<const List*>(l))[i]; });
  return type.ops;
}

}  // namespace

const ReplyOps& search_hit_ops(EditColumnForm form) {
  using R = SearchHitDto;
  static const ReplyRecordType left_out({
      reply_field<&R::table>("table"),
      reply_field<&R::columns>("columns"),
      reply_field<&R::columns_cut>("columnsCut"),
      reply_field<&R::rows>("rows"),
      reply_field<&R::more>("more"),
      reply_field<&R::matched_columns>("matchedColumns"),
      reply_field<&R::filter>("filter"),
  });
  // The same keys, the columns' absent keys written null.
  static const ReplyRecordType nulls([] {
    // Works on a copy, so `left_out` keeps its own column writer. `left_out` must be declared
    // first, as it has to be built before it is read here.
    std::vector<ReplyFieldSpec> fields = left_out.fields;
    // Position 1 is `columns` in the list above. A key inserted at the front would move `table` to
    // position 1, and its memory would then be read as a vector.
    fields[1].ops = &null_form_columns;
    return fields;
  }());
  // Both tables are built on the first call, whichever form is asked for.
  return form == EditColumnForm::LeftOut ? left_out.ops : nulls.ops;
}

const ReplyOps& ReplyOf<SearchHitDto>::ops() { return search_hit_ops(EditColumnForm::LeftOut); }

const ReplyOps& ReplyOf<SearchFailureDto>::ops() {
  using R = SearchFailureDto;
  static const ReplyRecordType type({reply_field<&R::table>("table"), reply_field<&R::words>("words"),
                                     reply_field_as<&R::error>("error", &vesk_error_ops)});
  return type.ops;
}

const ReplyOps& ReplyOf<SearchOutcome>::ops() {
  // The words follow the enumerators' order, since the value's position selects the word: `Failed`
  // is 2 and gives "failed". A new outcome needs its word at the same place.
  static const ReplyWordType type({"completed", "cancelled", "failed"}, &word_position<SearchOutcome>);
  return type.ops;
}

const ReplyOps& ReplyOf<SearchEndDto>::ops() {
  using R = SearchEndDto;
  // `error` is optional here, so it takes the optional variant of the error writer, unlike the
  // failure record above.
  static const ReplyRecordType type({
      reply_field<&R::outcome>("outcome"),
      reply_field_as<&R::error>("error", &optional_vesk_error_ops),
      reply_field<&R::tables_searched>("tablesSearched"),
      reply_field<&R::tables_matched>("tablesMatched"),
      reply_field<&R::tables_failed>("tablesFailed"),
      reply_field<&R::capped>("capped"),
      reply_field<&R::words>("words"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SearchStateResult>::ops() {
  using R = SearchStateResult;
  // `hits` uses the default hit writer, so absent column keys are missing here. `current`,
  // `failedWords` and `ended` keep their keys and are null when empty.
  static const ReplyRecordType type({
      reply_field<&R::search_id>("searchId"),
      reply_field<&R::conn>("conn"),
      reply_field<&R::text>("text"),
      reply_field<&R::include_views>("includeViews"),
      reply_field<&R::seq>("seq"),
      reply_field<&R::current>("current"),
      reply_field<&R::hits>("hits"),
      reply_field<&R::failed>("failed"),
      reply_field<&R::failed_total>("failedTotal"),
      reply_field<&R::failed_words>("failedWords"),
      reply_field<&R::ended>("ended"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<KnownResult>::ops() {
  static const ReplyRecordType type({reply_field<&KnownResult::known>("known")});
  return type.ops;
}

const ReplyOps& ReplyOf<DiscardedResult>::ops() {
  static const ReplyRecordType type({reply_field<&DiscardedResult::discarded>("discarded")});
  return type.ops;
}

}  // namespace vesk::server
