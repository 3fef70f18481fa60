#include "server/params/connection_settings_dto.h"

#include "server/params/engine_kind_word.h"
#include "server/params/record_types.h"
#include "server/params/ssl_mode_word.h"

namespace vesk::server::params {

// The array form needs the elements through `ssl`; what follows may be left
// off the end.
const TypeOps& TypeOf<ConnectionSpecDto>::ops() {
  using R = ConnectionSpecDto;
  static const RecordType type(
      "ConnectionSpecDto", UnknownKeys::Reject,
      {required_field<&R::engine>("engine"), defaulted_field<&R::host>("host"), defaulted_field<&R::port>("port"),
       defaulted_field<&R::user>("user"), defaulted_field<&R::database>("database"), defaulted_field<&R::file>("file"),
       required_field<&R::ssl>("ssl"), defaulted_field<&R::read_only>("readOnly"), defaulted_field<&R::ssh>("ssh"),
       defaulted_field<&R::ssm>("ssm"), defaulted_field<&R::tls>("tls"), defaulted_field<&R::time_zone>("timeZone")});
  return type.ops;
}

}  // namespace vesk::server::params
