/*
 * Describes the backup and restore requests, each tied to an open connection by a required conn.
 * Unknown keys are rejected, so a misspelt option fails the read rather than being dropped.
 */
#include "server/params/backup_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<BackupInfoParams>::ops() {
  static const RecordType type("BackupInfoParams", UnknownKeys::Reject,
                               {required_field<&BackupInfoParams::conn>("conn")});
  return type.ops;
}

const TypeOps& TypeOf<RestorePromptParams>::ops() {
  using R = RestorePromptParams;
  static const RecordType type("RestorePromptParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::source>("source")});
  return type.ops;
}

const TypeOps& TypeOf<BackupStartParams>::ops() {
  using R = BackupStartParams;
  // Only overwrite may be left out. The record holds it as an optional, so an unset value can be
  // told from an explicit false.
  static const RecordType type("BackupStartParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::dest>("dest"),
                                defaulted_field<&R::overwrite>("overwrite")});
  return type.ops;
}

// The understood key must be present, yet false reads successfully: the reader ensures that an
// answer was sent, and the method judges what it says.
const TypeOps& TypeOf<RestoreStartParams>::ops() {
  using R = RestoreStartParams;
  static const RecordType type("RestoreStartParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::source>("source"),
                                required_field<&R::understood>("understood"),
                                defaulted_field<&R::end_transactions>("endTransactions")});
  return type.ops;
}

}  // namespace vesk::server::params
