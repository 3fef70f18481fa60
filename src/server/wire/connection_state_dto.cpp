/*
 * Turns a registry state into its wire record and writes that record. connection_state_dto visits
 * the state with StateVisitor, which uses the saved connection to explain an error and the open
 * database's facts to fill a connected state. The writer at the end then chooses the tag and the
 * member table by the index of the variant, so the order of State's alternatives and of the two
 * arrays there must agree.
 */
#include "server/wire/connection_state_dto.h"

#include <array>
#include <string_view>

#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "server/wire/connect_failure.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

using State = ConnectionStateDto::State;

// No tunnel stays no tunnel, which later leaves the "tunnel" key out. The start time is converted
// explicitly because brace initialisation refuses an implicit narrowing.
std::optional<ConnectionTunnelDto> tunnel_dto(const std::optional<core::TunnelFacts>& facts) {
  if (!facts) return std::nullopt;
  return ConnectionTunnelDto{facts->kind, facts->local_port, facts->ssm_session_id,
                             static_cast<std::int64_t>(facts->started_ms)};
}

// Borrows both members and owns neither, so it must not outlive the call that made it; saved may
// be null. Every overload returns State, as std::visit needs one common return type, and a new
// registry alternative needs an overload here.
struct StateVisitor {
  const engine::SavedConnection* saved;
  const OpenDatabaseFacts& open;

  State operator()(const engine::ConnectionState::Closed&) const { return connection_state::Idle{}; }
  State operator()(const engine::ConnectionState::Connecting&) const { return connection_state::Connecting{}; }
  // The values are matched to Connected's members by position. database and label_id have the same
  // type, so swapping them would still compile and send each under the other's key.
  State operator()(const engine::ConnectionState::Open& o) const {
    return connection_state::Connected{o.handle,    o.facts.server_version, o.facts.table_count,
                                       tunnel_dto(o.facts.tunnel), open.database, open.env,
                                       open.label_id, open.read_only};
  }
  State operator()(const engine::ConnectionState::Failed& f) const {
    return connection_state::Failed{explain_connect_failure(f.error, saved)};
  }
  State operator()(const engine::ConnectionState::Lost& l) const {
    return connection_state::Lost{explain_connect_failure(l.error, saved)};
  }
};

}  // namespace

ConnectionStateDto connection_state_dto(std::uint64_t seq, const engine::ConnectionState& state,
                                        const engine::SavedConnection* saved, const OpenDatabaseFacts& open) {
  return ConnectionStateDto{seq, std::visit(StateVisitor{saved, open}, state.value)};
}

const ReplyOps& ReplyOf<core::TunnelKind>::ops() {
  static const ReplyWordType type({"ssh", "ssm"}, &word_position<core::TunnelKind>);
  return type.ops;
}

// sessionId is an ordinary field here, so its key is written for a tunnel without a session too.
const ReplyOps& ReplyOf<ConnectionTunnelDto>::ops() {
  using R = ConnectionTunnelDto;
  static const ReplyRecordType type({reply_field<&R::kind>("kind"), reply_field<&R::local_port>("localPort"),
                                     reply_field<&R::session_id>("sessionId"),
                                     reply_field<&R::opened_at_ms>("openedAtMs")});
  return type.ops;
}

const ReplyOps& ReplyOf<ConnectionStateDto>::ops() {
  using C = connection_state::Connected;
  static const ReplyRecordType connected({
      reply_field<&C::conn>("conn"),
      reply_field<&C::version>("version"),
      reply_field<&C::table_count>("tableCount"),
      omitted_when_absent<&C::tunnel>("tunnel"),
      omitted_when_absent<&C::database>("database"),
      omitted_when_absent<&C::env>("env"),
      omitted_when_absent<&C::label_id>("labelId"),
      written_when_true<&C::read_only>("readOnly"),
  });
  static const ReplyRecordType failed({reply_field<&connection_state::Failed::error>("error")});
  static const ReplyRecordType lost({reply_field<&connection_state::Lost::error>("error")});
  // Both arrays are indexed by State's variant index: a connected state has index 2, which gives
  // "connected" and its table. A null entry marks a state with no members of its own. Being
  // static, the arrays can be used in the lambda below without a capture.
  static constexpr std::array<std::string_view, 5> names{"idle", "connecting", "connected", "failed", "lost"};
  static const std::array<const ReplyRecordType*, 5> fields{nullptr, nullptr, &connected, &failed, &lost};
  // "seq" comes before the tag, in the same object, so the choice is
  // written here rather than by a choice table.
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    const auto& dto = *static_cast<const ConnectionStateDto*>(v);
    const std::size_t index = dto.state.index();
    const ReplyRecordType* own = fields[index];
    // An untyped pointer to the alternative now held. It is only meaningful together with the
    // table of the same index.
    const void* alternative = choice_get<State>(&dto.state);
    // The key count is announced before any key is written, so it must match what follows. "seq"
    // and "state" make 2, and reply_keys_written counts the keys this value really has. A
    // connected state with a database name but no tunnel, environment, label or read-only mark has
    // 2 + 4 = 6.
    sink.begin_object(2 + (own ? reply_keys_written(*own, alternative) : 0));
    sink.key("seq");
    sink.unsigned_integer(dto.seq);
    sink.key("state");
    sink.string(names[index]);
    if (own) write_reply_members(sink, *own, alternative);
    sink.end_object();
  }};
  return ops;
}

}  // namespace vesk::server
