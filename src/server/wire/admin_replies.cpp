#include "server/wire/admin_replies.h"

#include "server/wire/connection_settings_reply.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<ProcessDto>::ops() {
  using R = ProcessDto;
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::user>("user"),
      reply_field<&R::database>("database"),
      reply_field<&R::client>("client"),
      reply_field<&R::state>("state"),
      reply_field<&R::query>("query"),
      reply_field<&R::seconds>("seconds"),
      reply_field<&R::since>("since"),
      reply_field<&R::own>("own"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<RoleDto>::ops() {
  using R = RoleDto;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::superuser>("superuser"),
                                     reply_field<&R::can_login>("canLogin"),
                                     reply_field<&R::attributes>("attributes"),
                                     reply_field<&R::member_of>("memberOf")});
  return type.ops;
}

const ReplyOps& ReplyOf<ServerStatsDto>::ops() {
  using R = ServerStatsDto;
  static const ReplyRecordType type({
      reply_field<&R::version>("version"),
      reply_field<&R::database_size>("databaseSize"),
      reply_field<&R::database_size_words>("databaseSizeWords"),
      reply_field<&R::connections>("connections"),
      reply_field<&R::max_connections>("maxConnections"),
      reply_field<&R::uptime_seconds>("uptimeSeconds"),
      reply_field<&R::uptime_words>("uptimeWords"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ProcessesResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ProcessesResult::items>("items"), reply_field<&ProcessesResult::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<RolesResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&RolesResult::items>("items"), reply_field<&RolesResult::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<DatabasesResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&DatabasesResult::items>("items"), reply_field<&DatabasesResult::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<ServerStatsResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ServerStatsResult::stats>("stats"), reply_field<&ServerStatsResult::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<TlsDefaultDto>::ops() {
  static const ReplyRecordType type({reply_field<&TlsDefaultDto::mode>("ssl"), reply_field<&TlsDefaultDto::from>("from")});
  return type.ops;
}

const ReplyOps& ReplyOf<SuggestDraftResult>::ops() {
  using R = SuggestDraftResult;
  static const ReplyRecordType type({
      reply_field<&R::env>("env"),
      reply_field<&R::env_required>("envRequired"),
      reply_field<&R::server_name>("serverName"),
      reply_field<&R::tls_default>("tlsDefault"),
      reply_field<&R::can_test>("canTest"),
      reply_field<&R::port_in_range>("portInRange"),
      reply_field<&R::address_line>("addressLine"),
      reply_field<&R::hint_line>("hintLine"),
      reply_field<&R::local_host>("localHost"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SavedQueryTargetResult>::ops() {
  using R = SavedQueryTargetResult;
  static const ReplyRecordType type({reply_field<&R::connection_id>("connectionId"),
                                     reply_field<&R::redirected>("redirected"), reply_field<&R::words>("words")});
  return type.ops;
}

}  // namespace vesk::server
