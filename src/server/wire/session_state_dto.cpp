/*
 * Turns the engine's answer about a session into its wire record and writes that record, either
 * whole through ReplyOf or as bare members into an object that is already open. Both ways use one
 * field table, so their keys cannot drift apart.
 */
#include "server/wire/session_state_dto.h"

#include "engine/sessions/open_handle.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

const ReplyRecordType& session_state_type() {
  using R = SessionStateDto;
  static const ReplyRecordType type({reply_field<&R::access>("access"), reply_field<&R::read_only>("readOnly"),
                                     reply_field<&R::env>("env"), omitted_when_absent<&R::message>("message")});
  return type;
}

}  // namespace

SessionStateDto session_state_dto(const engine::SessionInfo& info) {
  SessionStateDto dto;
  // There is no default case: a new EditingAccess value needs its own line here, or access keeps
  // TableAccessDto's default.
  switch (info.access) {
    case engine::EditingAccess::Writable: dto.access = TableAccessDto::writable(); break;
    case engine::EditingAccess::Locked: dto.access = TableAccessDto::locked(); break;
    case engine::EditingAccess::Unavailable: dto.access = TableAccessDto::unavailable(); break;
  }
  dto.read_only = info.read_only;
  dto.env = info.environment;
  dto.message = info.detail;
  return dto;
}

void write_session_state_members(ReplySink& sink, const SessionStateDto& state) {
  write_reply_members(sink, session_state_type(), &state);
}

const ReplyOps& ReplyOf<SessionStateDto>::ops() { return session_state_type().ops; }

}  // namespace vesk::server
