/*
 * Maps the workspace and shell replies to their wire keys. Most types are a plain field table,
 * built once on first use and kept in a static. Two differ: LastSession is written by hand because
 * part of its data is a map key, and CommandTargetDto picks one of several tables by the
 * alternative its variant holds. SpotlightItemDto nests such a target, and LastSession nests lists
 * of LastTable.
 */
#include "server/wire/shell_replies.h"

#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<OpenTabResult>::ops() {
  using R = OpenTabResult;
  static const ReplyRecordType type(
      {reply_field<&R::id>("id"), reply_field<&R::created>("created"), reply_field<&R::workspace>("workspace")});
  return type.ops;
}

const ReplyOps& ReplyOf<CloseTabsResult>::ops() {
  using R = CloseTabsResult;
  // A plain reply_field keeps its key when the optional is empty, so "prompt" is null then instead
  // of missing.
  static const ReplyRecordType type(
      {reply_field<&R::workspace>("workspace"), reply_field<&R::closed>("closed"), reply_field<&R::prompt>("prompt")});
  return type.ops;
}

const ReplyOps& ReplyOf<ReopenClosedResult>::ops() {
  using R = ReopenClosedResult;
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::workspace>("workspace")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::LastTable>::ops() {
  using R = engine::LastTable;
  static const ReplyRecordType type(
      {reply_field<&R::schema>("schema"), reply_field<&R::name>("name"), reply_field<&R::view>("view")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::LastSession>::ops() {
  // The record keys its databases by connection id; the wire lists them
  // with the id as the entry's first member.
  static const ReplyOps ops{
      [](ReplySink& sink, const void* value, const void*) {
        // The connection id is the map's key and no member of the entry, so a field table, which
        // works by member pointers, could not reach it.
        const auto& session = *static_cast<const engine::LastSession*>(value);
        sink.begin_object(1);
        sink.key("databases");
        sink.begin_array(session.databases.size());
        for (const auto& [connection_id, database] : session.databases) {
          // The count must equal the number of key calls up to end_object: connectionId, seenAt,
          // tables and truncated make 4. Adding a key means raising it, as with the 1 for the
          // outer object.
          sink.begin_object(4);
          sink.key("connectionId");
          sink.string(connection_id);
          sink.key("seenAt");
          sink.signed_integer(database.seen_at);
          sink.key("tables");
          // The pointer is untyped, so the ops must be those of the exact type of database.tables.
          // Each table in the list then follows the LastTable field table above.
          write_reply(sink, &database.tables, ReplyOf<std::vector<engine::LastTable>>::ops());
          sink.key("truncated");
          sink.boolean(database.truncated);
          sink.end_object();
        }
        sink.end_array();
        sink.end_object();
      },
      nullptr, nullptr};
  return ops;
}

const ReplyOps& ReplyOf<CommandTargetDto>::ops() {
  namespace t = command_target;
  // The records are statics because the choice type below is given their addresses and outlives
  // the first call. "id" is text for a command or saved item but a number for a tab, so a reader
  // must look at "kind" first.
  static const ReplyRecordType command({reply_field<&t::Command::id>("id")});
  static const ReplyRecordType query(
      {reply_field<&t::Query::connection>("connection"), reply_field<&t::Query::sql>("sql")});
  static const ReplyRecordType tab({reply_field<&t::Tab::id>("id")});
  static const ReplyRecordType connect({reply_field<&t::Connect::connection>("connection")});
  static const ReplyRecordType database(
      {reply_field<&t::Database::connection>("connection"), reply_field<&t::Database::database>("database")});
  static const ReplyRecordType saved({reply_field<&t::Saved::id>("id")});
  static const ReplyRecordType table({reply_field<&t::Table::connection>("connection"),
                                      reply_field<&t::Table::schema>("schema"), reply_field<&t::Table::name>("name")});
  // Entries stand in the order of the variant's alternatives, since the index chooses the entry. A
  // Query is alternative 2 and so takes "query" with its table; swapping two lines would send
  // wrong tags. New and Refresh have no members, hence nullptr in place of a table.
  static const ReplyChoiceType type("kind",
                                    {{"command", &command},
                                     {"new", nullptr},
                                     {"query", &query},
                                     {"tab", &tab},
                                     {"connect", &connect},
                                     {"refresh", nullptr},
                                     {"database", &database},
                                     {"saved", &saved},
                                     {"table", &table}},
                                    &choice_index<CommandTargetDto>, &choice_get<CommandTargetDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<SpotlightItemDto>::ops() {
  using R = SpotlightItemDto;
  // The two optionals behave differently: "env" stays as null when empty, while "searchText"
  // disappears from the item.
  static const ReplyRecordType type({
      reply_field<&R::group>("group"),
      reply_field<&R::title>("title"),
      reply_field<&R::meta>("meta"),
      reply_field<&R::env>("env"),
      reply_field<&R::glyph>("glyph"),
      reply_field<&R::target>("target"),
      reply_field<&R::enabled>("enabled"),
      reply_field<&R::keys>("keys"),
      omitted_when_absent<&R::search_text>("searchText"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SpotlightResult>::ops() {
  // "emptyMessage" is a plain field, so it is written also when there are items.
  static const ReplyRecordType type(
      {reply_field<&SpotlightResult::items>("items"), reply_field<&SpotlightResult::empty_message>("emptyMessage")});
  return type.ops;
}

const ReplyOps& ReplyOf<CommandEntryDto>::ops() {
  using R = CommandEntryDto;
  // Availability is called "available" here but "enabled" in a quick-open item, so the two kinds
  // of entry cannot be read with one set of keys.
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::group>("group"),
                                     reply_field<&R::title>("title"), reply_field<&R::keys>("keys"),
                                     reply_field<&R::glyph>("glyph"), reply_field<&R::available>("available")});
  return type.ops;
}

const ReplyOps& ReplyOf<ListCommandsResult>::ops() {
  static const ReplyRecordType type({reply_field<&ListCommandsResult::items>("items")});
  return type.ops;
}

}  // namespace vesk::server
