#include "server/params/ssh_settings_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The login variants skip keys they do not know (a "password" login thus
// drops a password sent along); their failures end at `auth`, since held
// fields add no path steps.
const TypeOps& TypeOf<SshAuthDto>::ops() {
  using namespace ssh_auth;
  static const RecordType key("variant SshAuthDto::Key", UnknownKeys::Ignore, {required_field<&Key::path>("path")});
  static const RecordType agent("variant SshAuthDto::Agent", UnknownKeys::Ignore,
                                {optional_field<&Agent::socket>("socket")});
  static const TaggedType type("SshAuthDto", "kind",
                               {unit_variant<SshAuthDto, Password>("password"),
                                record_variant<SshAuthDto, Key>("key", key),
                                record_variant<SshAuthDto, Agent>("agent", agent)});
  return type.ops;
}

const TypeOps& TypeOf<SshSpecDto>::ops() {
  using R = SshSpecDto;
  static const RecordType type("SshSpecDto", UnknownKeys::Reject,
                               {required_field<&R::host>("host"), required_field<&R::port>("port"),
                                required_field<&R::user>("user"), required_field<&R::auth>("auth")});
  return type.ops;
}

}  // namespace vesk::server::params
