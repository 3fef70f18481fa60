/*
 * Describes how a connection test request is read, with no field required.
 */
#include "server/params/test_connection_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TestConnectionParams>::ops() {
  using R = TestConnectionParams;
  // Even {} reads, as nine nones. An unknown key is still refused, so a misspelt "sshSecret" fails
  // the request instead of testing without the secret.
  static const RecordType type(
      "TestConnectionParams", UnknownKeys::Reject,
      {defaulted_field<&R::id>("id"), defaulted_field<&R::spec>("spec"), defaulted_field<&R::env>("env"),
       defaulted_field<&R::edit_of>("editOf"), defaulted_field<&R::password>("password"),
       defaulted_field<&R::ssh_secret>("sshSecret"), defaulted_field<&R::trust>("trust"),
       defaulted_field<&R::ssl_touched>("sslTouched"), defaulted_field<&R::list_databases>("listDatabases")});
  return type.ops;
}

}  // namespace vesk::server::params
