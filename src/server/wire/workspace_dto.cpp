/*
 * Describes how the open tabs, the panel place and the unsaved-work prompt are written as JSON.
 * Each `ops` function builds its table once, in a function-local static, and the tables nest: a
 * workspace holds tabs, a tab holds its kind and mode, and the kind picks a record by tag.
 * `write_tab_dto` turns a whole workspace into a JSON value through them. The names in quotes are
 * what clients read, so changing one changes the wire format, while the C++ member names are free
 * to differ.
 */
#include "server/wire/workspace_dto.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

// A query tab's texts are shared with the workspace, not copied into each
// record; only this record writes them.
VESK_REPLY_TYPE(base::SharedText);

const ReplyOps& ReplyOf<base::SharedText>::ops() {
  // The text is handed to the sink straight from the shared string. The lambda captures nothing
  // and ignores its last argument.
  static const ReplyOps ops{
      [](ReplySink& sink, const void* v, const void*) { sink.string(static_cast<const base::SharedText*>(v)->str()); }};
  return ops;
}

const ReplyOps& ReplyOf<engine::PanelPlace>::ops() {
  // The position in this list selects the word, so it has to follow the enum's order.
  static const ReplyWordType type({"bottom", "right"}, &word_position<engine::PanelPlace>);
  return type.ops;
}

const ReplyOps& ReplyOf<TabKindDto>::ops() {
  namespace k = tab_kind;
  // These records are static because the choice table below keeps their addresses.
  static const ReplyRecordType table({reply_field<&k::Table::schema>("schema"), reply_field<&k::Table::name>("name")});
  static const ReplyRecordType query(
      {reply_field<&k::Query::sql>("sql"), reply_field<&k::Query::opened_sql>("openedSql"),
       reply_field<&k::Query::saved_id>("savedId"), reply_field<&k::Query::edited>("edited")});
  static const ReplyRecordType search({reply_field<&k::Search::text>("text")});
  // The entries follow the order of the alternatives in `TabKindDto`, since the variant's index
  // picks the entry: index 1 is `Query`, hence "query" and its record. Reordering one side alone
  // would write the wrong tag and read the alternative as another type. Kinds without members have
  // a null record.
  static const ReplyChoiceType type("type",
                                    {{"table", &table},
                                     {"query", &query},
                                     {"result", nullptr},
                                     {"objects", nullptr},
                                     {"serverTools", nullptr},
                                     {"search", &search}},
                                    &choice_index<TabKindDto>, &choice_get<TabKindDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<TabMode>::ops() {
  // Same order as `TabMode`: `Design` is 2 and takes the third word.
  static const ReplyWordType type({"data", "structure", "design", "relationships", "transfer"},
                                  &word_position<TabMode>);
  return type.ops;
}

const ReplyOps& ReplyOf<TabDto>::ops() {
  using R = TabDto;
  // Two ways of writing an optional meet here: `relatedFilters` is written as null when there is
  // none, while the last three keys are left out altogether.
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::kind>("kind"),
      reply_field<&R::title>("title"),
      reply_field<&R::glyph>("glyph"),
      reply_field<&R::pinned>("pinned"),
      reply_field<&R::preview>("preview"),
      reply_field<&R::dirty>("dirty"),
      reply_field<&R::running>("running"),
      reply_field<&R::transaction>("transaction"),
      reply_field<&R::mode>("mode"),
      reply_field<&R::related_filters>("relatedFilters"),
      omitted_when_absent<&R::row_count>("rowCount"),
      omitted_when_absent<&R::ran_at>("ranAt"),
      omitted_when_absent<&R::database>("database"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<WorkspaceDto>::ops() {
  using R = WorkspaceDto;
  // `active` and `preview` keep their keys even when no tab is meant; only the two labels
  // disappear when absent.
  static const ReplyRecordType type({
      reply_field<&R::rev>("rev"),
      reply_field<&R::tabs>("tabs"),
      reply_field<&R::active>("active"),
      reply_field<&R::preview>("preview"),
      reply_field<&R::can_back>("canBack"),
      reply_field<&R::can_forward>("canForward"),
      reply_field<&R::can_reopen>("canReopen"),
      omitted_when_absent<&R::back_label>("backLabel"),
      omitted_when_absent<&R::forward_label>("forwardLabel"),
  });
  return type.ops;
}

base::json::Value write_tab_dto(const WorkspaceDto& workspace) { return to_reply_value(workspace); }

const ReplyOps& ReplyOf<UnsavedPromptDto>::ops() {
  using R = UnsavedPromptDto;
  static const ReplyRecordType type({reply_field<&R::ids>("ids"), reply_field<&R::tabs>("tabs"),
                                     reply_field<&R::transactions>("transactions"), reply_field<&R::edits>("edits"),
                                     reply_field<&R::running>("running"), reply_field<&R::summary>("summary"),
                                     reply_field<&R::consequences>("consequences")});
  return type.ops;
}

const ReplyOps& ReplyOf<UnsavedReportResult>::ops() {
  // The prompt is nested under its own key, so "nothing unsaved" is an object holding a null
  // prompt and not an empty reply.
  static const ReplyRecordType type({reply_field<&UnsavedReportResult::prompt>("prompt")});
  return type.ops;
}

}  // namespace vesk::server
