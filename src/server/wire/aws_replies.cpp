/*
 * Describes how the AWS tool, profile and session records are written, taking the core's and
 * engine's own structs without a copy into separate wire types. A sessions reply holds groups, a
 * group holds sessions, and each level is written through the ops() of its own type. Renaming a
 * struct member leaves the wire alone, since the keys are spelled out here.
 */
#include "server/wire/aws_replies.h"

#include "server/wire/danger_dto.h"
#include "server/wire/error_field.h"

namespace vesk::server {

const ReplyOps& ReplyOf<core::AwsToolReport>::ops() {
  using R = core::AwsToolReport;
  static const ReplyRecordType type({reply_field<&R::path>("path"), reply_field<&R::version>("version")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::AwsToolsReport>::ops() {
  using R = core::AwsToolsReport;
  static const ReplyRecordType type({reply_field<&R::aws>("aws"), reply_field<&R::plugin>("plugin"),
                                     reply_field<&R::ready>("ready"), reply_field<&R::install>("install")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::AwsProfile>::ops() {
  using R = core::AwsProfile;
  static const ReplyRecordType type(
      {reply_field<&R::name>("name"), reply_field<&R::region>("region"), reply_field<&R::sso>("sso")});
  return type.ops;
}

const ReplyOps& ReplyOf<AwsProfilesResult>::ops() {
  static const ReplyRecordType type({reply_field<&AwsProfilesResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::OpenAwsSession>::ops() {
  using R = engine::OpenAwsSession;
  using S = core::SsmSession;
  // The session's members sit one level down in R::session but are written flat, beside the
  // connection's keys: session.started_ms becomes "startedMs" in the same object as
  // "connectionId". The key names must therefore differ across both structs.
  static const ReplyRecordType type({
      nested_field<&R::session, &S::session_id>("sessionId"),
      nested_field<&R::session, &S::target>("target"),
      nested_field<&R::session, &S::status>("status"),
      nested_field<&R::session, &S::started_ms>("startedMs"),
      nested_field<&R::session, &S::document>("document"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::connection_name>("connectionName"),
      reply_field<&R::env>("env"),
      reply_field<&R::ours>("ours"),
      reply_field<&R::vesk>("vesk"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::AwsSessionGroup>::ops() {
  using R = engine::AwsSessionGroup;
  // The error is written with ops named here instead of those its type would select, and they also
  // cover the absent case, which a group that listed has.
  static const ReplyRecordType type({reply_field<&R::profile>("profile"), reply_field<&R::region>("region"),
                                     reply_field<&R::sessions>("sessions"),
                                     reply_field_as<&R::error>("error", &optional_vesk_error_ops)});
  return type.ops;
}

const ReplyOps& ReplyOf<AwsSessionsResult>::ops() {
  static const ReplyRecordType type({reply_field<&AwsSessionsResult::groups>("groups")});
  return type.ops;
}

}  // namespace vesk::server
