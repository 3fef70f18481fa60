/*
 * Maps the replies of the sidebar's connection tools to their wire keys. Every type here is a
 * plain field table, built on first use and kept in a static whose ops are returned by reference.
 * The list replies wrap their entries in an object under "items", and each entry is written by its
 * own type's table.
 */
#include "server/wire/sidebar_replies.h"

#include "server/wire/connection_summary_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<GroupEntryDto>::ops() {
  using R = GroupEntryDto;
  // Unlike engine::GroupMeta, where the CSS is worked out from the colour while writing, color_css
  // is a stored member here. Whoever fills the entry must keep it in step with color; this table
  // writes both as they are.
  static const ReplyRecordType type({reply_field<&R::key>("key"), reply_field<&R::name>("name"),
                                     reply_field<&R::color>("color"), reply_field<&R::color_css>("colorCss"),
                                     reply_field<&R::favorite>("favorite"),
                                     reply_field<&R::connections>("connections")});
  return type.ops;
}

const ReplyOps& ReplyOf<GroupsResult>::ops() {
  static const ReplyRecordType type({reply_field<&GroupsResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<ColorEntryDto>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ColorEntryDto::word>("word"), reply_field<&ColorEntryDto::css>("css")});
  return type.ops;
}

const ReplyOps& ReplyOf<LabelsResult>::ops() {
  // "items" and "colors" are independent lists: the labels themselves, and word and CSS pairs from
  // ColorEntryDto.
  static const ReplyRecordType type(
      {reply_field<&LabelsResult::items>("items"), reply_field<&LabelsResult::colors>("colors")});
  return type.ops;
}

const ReplyOps& ReplyOf<ForgetHostKeyResult>::ops() {
  using R = ForgetHostKeyResult;
  static const ReplyRecordType type({reply_field<&R::removed>("removed"),
                                     reply_field<&R::still_in_user_file>("stillInUserFile"),
                                     reply_field<&R::user_file>("userFile")});
  return type.ops;
}

const ReplyOps& ReplyOf<SshHostEntryDto>::ops() {
  using R = SshHostEntryDto;
  // SshHostEntryDto is an alias of the core record, so a member added there reaches clients only
  // after it gets a line here.
  static const ReplyRecordType type({reply_field<&R::alias>("alias"), reply_field<&R::host_name>("hostName"),
                                     reply_field<&R::port>("port"), reply_field<&R::user>("user"),
                                     reply_field<&R::identity_files>("identityFiles"),
                                     reply_field<&R::proxy_jump>("proxyJump")});
  return type.ops;
}

const ReplyOps& ReplyOf<SshConfigHostsResult>::ops() {
  static const ReplyRecordType type({reply_field<&SshConfigHostsResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<ParseConnectionUrlResult>::ops() {
  // The spec is nested under its own key, with the password flag beside it.
  static const ReplyRecordType type({reply_field<&ParseConnectionUrlResult::spec>("spec"),
                                     reply_field<&ParseConnectionUrlResult::has_password>("hasPassword")});
  return type.ops;
}

const ReplyOps& ReplyOf<DamagedConnectionDto>::ops() {
  static const ReplyRecordType type({reply_field<&DamagedConnectionDto::id>("id"),
                                     reply_field<&DamagedConnectionDto::name>("name"),
                                     reply_field<&DamagedConnectionDto::reason>("reason")});
  return type.ops;
}

const ReplyOps& ReplyOf<DamagedConnectionsResult>::ops() {
  // "words" is optional but not omitted: it is null when unset, whatever the number of items.
  static const ReplyRecordType type({reply_field<&DamagedConnectionsResult::items>("items"),
                                     reply_field<&DamagedConnectionsResult::words>("words")});
  return type.ops;
}

}  // namespace vesk::server
