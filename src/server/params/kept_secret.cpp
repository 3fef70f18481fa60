/*
 * Reads the choice made for a stored secret by its "kind": the two variants that carry a text have
 * a record table for their body, the other two have none.
 */
#include "server/params/kept_secret.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<Strict>::ops() {
  using namespace kept_secret;
  // `value` must be sent, so a "set" without it fails instead of passing as an empty secret.
  static const RecordType set("variant Strict::Set", UnknownKeys::Reject, {required_field<&Set::value>("value")});
  static const RecordType from_url("variant Strict::FromUrl", UnknownKeys::Reject,
                                   {required_field<&FromUrl::url>("url")});
  static const TaggedType type("Strict", "kind",
                               {record_variant<Strict, Set>("set", set), unit_variant<Strict, Clear>("clear"),
                                unit_variant<Strict, Keep>("keep"),
                                record_variant<Strict, FromUrl>("fromUrl", from_url)});
  return type.ops;
}

}  // namespace vesk::server::params
