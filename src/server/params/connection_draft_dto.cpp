/*
 * Tells the params reader how a connection draft, a database label and the whole "saveConnection"
 * request map onto their structs. The save record reaches the other two through `connection` and
 * `databaseLabels`, so each nested object is held to its own field list, and a key unknown at its
 * level is refused.
 */
#include "server/params/connection_draft_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The array form holds all six elements; `id`, `label` and `groupId` may be
// null there.
const TypeOps& TypeOf<ConnectionDraftDto>::ops() {
  using R = ConnectionDraftDto;
  static const RecordType type("ConnectionDraftDto", UnknownKeys::Reject,
                               {optional_field<&R::id>("id"), required_field<&R::name>("name"),
                                optional_field<&R::label>("label"), required_field<&R::env>("env"),
                                optional_field<&R::group_id>("groupId"), required_field<&R::spec>("spec")});
  return type.ops;
}

// `env` may be left out: the array ["sales"] reads as that name with no environment.
const TypeOps& TypeOf<DatabaseLabelDto>::ops() {
  using R = DatabaseLabelDto;
  static const RecordType type("DatabaseLabelDto", UnknownKeys::Reject,
                               {required_field<&R::name>("name"), defaulted_field<&R::env>("env")});
  return type.ops;
}

// Field order is the array order: labels come fourth, so an array that carries them must also hold
// elements for both secrets.
const TypeOps& TypeOf<SaveConnectionParams>::ops() {
  using R = SaveConnectionParams;
  static const RecordType type("SaveConnectionParams", UnknownKeys::Reject,
                               {required_field<&R::connection>("connection"), defaulted_field<&R::password>("password"),
                                defaulted_field<&R::ssh_secret>("sshSecret"),
                                defaulted_field<&R::database_labels>("databaseLabels")});
  return type.ops;
}

}  // namespace vesk::server::params
