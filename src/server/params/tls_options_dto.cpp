/*
 * Describes how a connection spec's TLS options are read, with no field required.
 */
#include "server/params/tls_options_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TlsOptionsDto>::ops() {
  using R = TlsOptionsDto;
  // A client certificate without its key reads here, since the fields are not checked against each
  // other.
  static const RecordType type("TlsOptionsDto", UnknownKeys::Reject,
                               {defaulted_field<&R::ca_file>("caFile"), defaulted_field<&R::client_cert>("clientCert"),
                                defaulted_field<&R::client_key>("clientKey"),
                                defaulted_field<&R::server_name>("serverName")});
  return type.ops;
}

}  // namespace vesk::server::params
