/*
 * Holds the tables for a connection summary and for the list and save replies that contain it.
 * Members such as session, spec and env are written by the tables of their own types, so a change
 * there shows up in every summary. write_connection_summary runs the same table to produce a JSON
 * value.
 */
#include "server/wire/connection_summary_dto.h"

#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

// Words are chosen by position and must keep the order of engine::SidebarColor.
const ReplyOps& ReplyOf<engine::SidebarColor>::ops() {
  static const ReplyWordType type({"blue", "green", "amber", "purple", "pink", "slate"},
                                  &word_position<engine::SidebarColor>);
  return type.ops;
}

// Sixteen keys are written for every summary; parentId and labelId can bring that to eighteen.
// readOnly goes out here as true or false, while the key of that name inside "session" appears
// only when true.
const ReplyOps& ReplyOf<ConnectionSummaryDto>::ops() {
  using R = ConnectionSummaryDto;
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::name>("name"),
      reply_field<&R::label>("label"),
      reply_field<&R::env>("env"),
      reply_field<&R::engine>("engine"),
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::access>("access"),
      reply_field<&R::group_id>("groupId"),
      reply_field<&R::group_key>("groupKey"),
      reply_field<&R::color>("color"),
      reply_field<&R::color_css>("colorCss"),
      reply_field<&R::position>("position"),
      reply_field<&R::has_password>("hasPassword"),
      reply_field<&R::keychain_unreadable>("keychainUnreadable"),
      reply_field<&R::session>("session"),
      reply_field<&R::spec>("spec"),
      omitted_when_absent<&R::parent_id>("parentId"),
      omitted_when_absent<&R::label_id>("labelId"),
  });
  return type.ops;
}

// The list sits under a key of its own, which is written for an empty list too.
const ReplyOps& ReplyOf<ListConnectionsResult>::ops() {
  static const ReplyRecordType type({reply_field<&ListConnectionsResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<SaveConnectionResult>::ops() {
  using R = SaveConnectionResult;
  static const ReplyRecordType type({reply_field<&R::connection>("connection"), reply_field<&R::is_new>("isNew"),
                                     reply_field<&R::reconnects>("reconnects"),
                                     reply_field<&R::keychain_warning>("keychainWarning"),
                                     reply_field<&R::url_had_no_password>("urlHadNoPassword")});
  return type.ops;
}

base::json::Value write_connection_summary(const ConnectionSummaryDto& summary) { return to_reply_value(summary); }

}  // namespace vesk::server
