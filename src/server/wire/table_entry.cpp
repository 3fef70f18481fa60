/*
 * Writes table list entries and the list reply around them. The core record holds a boolean for
 * views, which is turned into the word under "kind" on the way out.
 */
#include "server/wire/table_entry.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

const ReplyOps& table_kind_ops() {
  // The function returns an index into the word list: false gives 0, "table", and true gives 1,
  // "view".
  static const ReplyWordType type({"table", "view"},
                                  [](const void* is_view) -> std::size_t { return *static_cast<const bool*>(is_view) ? 1 : 0; });
  return type.ops;
}

}  // namespace

const ReplyOps& ReplyOf<TableEntryDto>::ops() {
  // The is_view member is written through table_kind_ops, which must receive a pointer to a bool;
  // without that override the key would carry true or false.
  static const ReplyRecordType type({reply_field<&TableEntryDto::schema>("schema"),
                                     reply_field<&TableEntryDto::name>("name"),
                                     reply_field_as<&TableEntryDto::is_view>("kind", &table_kind_ops),
                                     reply_field<&TableEntryDto::est_rows>("estRows")});
  return type.ops;
}

const ReplyOps& ReplyOf<ListTablesResult>::ops() {
  static const ReplyRecordType type({reply_field<&ListTablesResult::items>("items")});
  return type.ops;
}

}  // namespace vesk::server
