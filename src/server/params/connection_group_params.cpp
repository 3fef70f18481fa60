/*
 * Gives the params reader one field table for each request that arranges the sidebar's
 * connections. Each `ops()` builds its static table on the first call and returns a reference into
 * it, which stays valid after the call. Since unknown keys are skipped, a misspelt `force` or
 * `before` raises no error and just leaves its member empty.
 */
#include "server/params/connection_group_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<RemoveConnectionParams>::ops() {
  using R = RemoveConnectionParams;
  static const RecordType type("RemoveConnectionParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), defaulted_field<&R::force>("force")});
  return type.ops;
}

// `before` stands last and may be left out, so ["c1", "g1"] asks for the end of group "g1".
const TypeOps& TypeOf<MoveConnectionParams>::ops() {
  using R = MoveConnectionParams;
  static const RecordType type("MoveConnectionParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), required_field<&R::group>("group"),
                                defaulted_field<&R::before>("before")});
  return type.ops;
}

const TypeOps& TypeOf<MoveToNewGroupParams>::ops() {
  using R = MoveToNewGroupParams;
  static const RecordType type("MoveToNewGroupParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), required_field<&R::name>("name")});
  return type.ops;
}

const TypeOps& TypeOf<RenameGroupParams>::ops() {
  using R = RenameGroupParams;
  static const RecordType type("RenameGroupParams", UnknownKeys::Ignore,
                               {required_field<&R::key>("key"), required_field<&R::name>("name")});
  return type.ops;
}

// The key is required although the member is optional: {"key": "g1", "color": null} clears the
// colour, {"key": "g1"} is refused.
const TypeOps& TypeOf<SetGroupColorRaw>::ops() {
  using R = SetGroupColorRaw;
  static const RecordType type("Raw", UnknownKeys::Ignore,
                               {required_field<&R::key>("key"), required_field<&R::color>("color")});
  return type.ops;
}

}  // namespace vesk::server::params
