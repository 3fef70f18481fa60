/*
 * Declares how the grid's replies are written, one table for each record, choice or word type. A
 * result's table names its members, and their values are written by the tables of their own types,
 * so a review reply runs from the item list through items and cells down to a clash. Lists of
 * booleans and the Usize wrapper have hand-written functions instead. The order in a table is the
 * order on the wire, and the word lists follow their enums. The tables are static, built on first
 * use and then shared.
 */
#include "server/wire/grid_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

namespace {

// std::vector<bool> has no element to point at, so it is written here.
const ReplyOps& bool_list_ops() {
  // The field's whole vector arrives as v, so the function writes the array brackets as well as
  // the values.
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    const auto& flags = *static_cast<const std::vector<bool>*>(v);
    // The size is given before the values: {true, false} announces 2 and writes two booleans, and
    // an empty vector announces 0 and writes none.
    sink.begin_array(flags.size());
    // Taken by value because a std::vector<bool> yields proxy objects, which cannot bind to a
    // bool&.
    for (bool flag : flags) sink.boolean(flag);
    sink.end_array();
  }};
  return ops;
}

}  // namespace

const ReplyOps& ReplyOf<ColumnLayoutDto>::ops() {
  static const ReplyRecordType type({reply_field<&ColumnLayoutDto::order>("order"),
                                     reply_field<&ColumnLayoutDto::hidden>("hidden"),
                                     reply_field<&ColumnLayoutDto::frozen>("frozen")});
  return type.ops;
}

// The layout stays an object of its own under "layout", written by the ColumnLayoutDto table
// above, rather than being spread into the view.
const ReplyOps& ReplyOf<ColumnViewDto>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ColumnViewDto::layout>("layout"), reply_field<&ColumnViewDto::widths>("widths")});
  return type.ops;
}

const ReplyOps& ReplyOf<StructureWidthDto>::ops() {
  static const ReplyRecordType type(
      {reply_field<&StructureWidthDto::key>("key"), reply_field<&StructureWidthDto::width>("width")});
  return type.ops;
}

const ReplyOps& ReplyOf<StructureViewDto>::ops() {
  static const ReplyRecordType type({reply_field<&StructureViewDto::pinned>("pinned"),
                                     reply_field<&StructureViewDto::hidden>("hidden"),
                                     reply_field<&StructureViewDto::widths>("widths")});
  return type.ops;
}

const ReplyOps& ReplyOf<ParseWhereResult>::ops() {
  // Two levels of lists: the outer one joins by OR, the inner one by AND, so "(a and b) or c"
  // becomes [[a,b],[c]].
  static const ReplyRecordType type({reply_field<&ParseWhereResult::groups>("groups")});
  return type.ops;
}

const ReplyOps& ReplyOf<SqlToChipsResult>::ops() {
  // A single flat list of filters, with no level for alternatives as "groups" has.
  static const ReplyRecordType type({reply_field<&SqlToChipsResult::chips>("chips")});
  return type.ops;
}

const ReplyOps& ReplyOf<SearchPickDto>::ops() {
  namespace p = params::search_pick;
  // The addresses of these four tables are handed to the static choice type below, so they are
  // static too and are declared before it.
  static const ReplyRecordType column({reply_field<&p::Column::name>("name")});
  static const ReplyRecordType op({reply_field<&p::Operator::op>("op")});
  static const ReplyRecordType value({reply_field<&p::Value::value>("value")});
  static const ReplyRecordType any({reply_field<&p::Any::value>("value")});
  // The entry is chosen by the index of the alternative held, so the list must keep the order of
  // the alternatives in SearchPickDto. The "kind" word is needed to read a pick back: "value" and
  // "any" both carry one member named "value", and nothing else tells them apart.
  static const ReplyChoiceType type("kind",
                                    {{"column", &column}, {"operator", &op}, {"value", &value}, {"any", &any}},
                                    &choice_index<SearchPickDto>, &choice_get<SearchPickDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<SearchSuggestionDto>::ops() {
  static const ReplyRecordType type({reply_field<&SearchSuggestionDto::label>("label"),
                                     reply_field<&SearchSuggestionDto::hint>("hint"),
                                     reply_field<&SearchSuggestionDto::pick>("pick")});
  return type.ops;
}

const ReplyOps& ReplyOf<SearchSuggestResult>::ops() {
  static const ReplyRecordType type({reply_field<&SearchSuggestResult::items>("items")});
  return type.ops;
}

// Written as the bare number, not as an object with a "value" member, so the wrapper does not show
// on the wire.
const ReplyOps& ReplyOf<params::Usize>::ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    sink.unsigned_integer(static_cast<const params::Usize*>(v)->value);
  }};
  return ops;
}

const ReplyOps& ReplyOf<SearchStateDto>::ops() {
  static const ReplyRecordType type({reply_field<&SearchStateDto::chips>("chips"),
                                     reply_field<&SearchStateDto::column>("column"),
                                     reply_field<&SearchStateDto::op>("op"),
                                     reply_field<&SearchStateDto::editing>("editing")});
  return type.ops;
}

const ReplyOps& ReplyOf<SearchStepResult>::ops() {
  using R = SearchStepResult;
  // The error is an ordinary member of a finished step: it is null when absent, and the state,
  // text and groups are written beside it either way.
  static const ReplyRecordType type({reply_field<&R::state>("state"), reply_field<&R::text>("text"),
                                     reply_field<&R::error>("error"), reply_field<&R::changed>("changed"),
                                     reply_field<&R::groups>("groups")});
  return type.ops;
}

const ReplyOps& ReplyOf<SetWidthsResult>::ops() {
  // A width that is not finite would come out as null in the list, by the rule of the JSON layer.
  static const ReplyRecordType type({reply_field<&SetWidthsResult::widths>("widths")});
  return type.ops;
}

const ReplyOps& ReplyOf<RowDetailResult>::ops() {
  using R = RowDetailResult;
  // Three single texts are optional here, and they differ on the wire: read_only and json are null
  // when absent, while subtitle loses its key. The texts in values, original and reasons are
  // optional one by one, so a missing entry is a null that keeps its place and later entries do
  // not shift. The editable list names its table by hand, since bool_list_ops is not registered
  // for its type.
  static const ReplyRecordType type({
      reply_field<&R::key>("key"),
      reply_field<&R::values>("values"),
      reply_field<&R::original>("original"),
      reply_field<&R::dirty>("dirty"),
      reply_field_as<&R::editable>("editable", &bool_list_ops),
      reply_field<&R::reasons>("reasons"),
      reply_field<&R::cells>("cells"),
      reply_field<&R::original_cells>("originalCells"),
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::title>("title"),
      omitted_when_absent<&R::subtitle>("subtitle"),
      reply_field<&R::json>("json"),
      reply_field<&R::json_omitted>("jsonOmitted"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ReviewKind>::ops() {
  // The position in this list is the enum's number: Insert is 1 and gives "insert". A new kind
  // needs its word at the matching place.
  static const ReplyWordType type({"update", "insert", "delete"}, &word_position<ReviewKind>);
  return type.ops;
}

const ReplyOps& ReplyOf<EditAction>::ops() {
  // Same rule of position: EditInsert is 2 and gives "editInsert". Both "undo" and "edit" of a
  // review item take their words from here.
  static const ReplyWordType type({"undoUpdate", "undoDelete", "editInsert", "dropInsert"},
                                  &word_position<EditAction>);
  return type.ops;
}

const ReplyOps& ReplyOf<ReviewClashDto>::ops() {
  static const ReplyRecordType type({reply_field<&ReviewClashDto::key>("key"),
                                     reply_field<&ReviewClashDto::column>("column"),
                                     reply_field<&ReviewClashDto::theirs>("theirs")});
  return type.ops;
}

const ReplyOps& ReplyOf<ReviewCellDto>::ops() {
  // An absent before or after is null, which keeps it apart from an empty text, written as "". A
  // cell without a clash still has the "clash" key, as null.
  static const ReplyRecordType type({reply_field<&ReviewCellDto::column>("column"),
                                     reply_field<&ReviewCellDto::before>("before"),
                                     reply_field<&ReviewCellDto::after>("after"),
                                     reply_field<&ReviewCellDto::clash>("clash")});
  return type.ops;
}

const ReplyOps& ReplyOf<ReviewItemDto>::ops() {
  using R = ReviewItemDto;
  // The undo action is always written, while edit, key and insert_id are null when absent. An item
  // whose kind and undo were not set reads "update" and "undoUpdate", the defaults of the struct,
  // so code that builds inserts or deletes must set both.
  static const ReplyRecordType type({reply_field<&R::kind>("kind"), reply_field<&R::title>("title"),
                                     reply_field<&R::cells>("cells"), reply_field<&R::undo>("undo"),
                                     reply_field<&R::undo_label>("undoLabel"), reply_field<&R::edit>("edit"),
                                     reply_field<&R::key>("key"), reply_field<&R::insert_id>("insertId")});
  return type.ops;
}

const ReplyOps& ReplyOf<ReviewItemsResult>::ops() {
  // The list is wrapped in an object, so a review with no items reads {"items":[]}.
  static const ReplyRecordType type({reply_field<&ReviewItemsResult::items>("items")});
  return type.ops;
}

}  // namespace vesk::server
