/*
 * Lists, for the params reader, the fields of each request about one database of a connection.
 * Where a setting can be cleared, the kind of field decides whether leaving the key out counts as
 * null or is an error, so changing it changes what clients may send. Apart from the disconnect
 * record, these refuse unknown keys, which catches a misspelt `force`.
 */
#include "server/params/database_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// Unknown keys are skipped here, so a misspelt `force` is dropped and the member stays empty, as
// if it had not been sent.
const TypeOps& TypeOf<DisconnectParams>::ops() {
  using R = DisconnectParams;
  static const RecordType type("DisconnectParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), defaulted_field<&R::force>("force")});
  return type.ops;
}

// `force` is last and defaulted, so ["c1", "sales"] is complete and leaves it empty rather than
// false; the method can tell the two apart.
const TypeOps& TypeOf<SwitchDatabaseParams>::ops() {
  using R = SwitchDatabaseParams;
  static const RecordType type("SwitchDatabaseParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                defaulted_field<&R::force>("force")});
  return type.ops;
}

const TypeOps& TypeOf<UseDatabaseParams>::ops() {
  using R = UseDatabaseParams;
  static const RecordType type("UseDatabaseParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                defaulted_field<&R::force>("force")});
  return type.ops;
}

// The query tab is named by its number, not by a connection id as in the other records here.
const TypeOps& TypeOf<SwitchQueryDatabaseParams>::ops() {
  using R = SwitchQueryDatabaseParams;
  static const RecordType type("SwitchQueryDatabaseParams", UnknownKeys::Reject,
                               {required_field<&R::tab>("tab"), required_field<&R::database>("database")});
  return type.ops;
}

const TypeOps& TypeOf<SetDefaultDatabaseParams>::ops() {
  using R = SetDefaultDatabaseParams;
  static const RecordType type("SetDefaultDatabaseParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database")});
  return type.ops;
}

const TypeOps& TypeOf<OpenDatabaseParams>::ops() {
  using R = OpenDatabaseParams;
  static const RecordType type("OpenDatabaseParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database")});
  return type.ops;
}

// `env` is required over an optional member, so a forgotten key is refused instead of being taken
// as a wish to remove the label.
const TypeOps& TypeOf<SetDatabaseLabelRaw>::ops() {
  using R = SetDatabaseLabelRaw;
  static const RecordType type("Raw", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                required_field<&R::env>("env"), defaulted_field<&R::force>("force")});
  return type.ops;
}

// Unlike `env` above, `label` may be missing from an object and then reads as none. An array still
// needs its place filled: ["c1", "sales", null].
const TypeOps& TypeOf<SetDatabaseLabelIdParams>::ops() {
  using R = SetDatabaseLabelIdParams;
  static const RecordType type("SetDatabaseLabelIdParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                optional_field<&R::label>("label"), defaulted_field<&R::force>("force")});
  return type.ops;
}

// `readOnly` has three states, true, false and null; making the field defaulted would let a
// missing key pass for null.
const TypeOps& TypeOf<SetDatabaseReadOnlyRaw>::ops() {
  using R = SetDatabaseReadOnlyRaw;
  static const RecordType type("Raw", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                required_field<&R::read_only>("readOnly"), defaulted_field<&R::force>("force")});
  return type.ops;
}

}  // namespace vesk::server::params
