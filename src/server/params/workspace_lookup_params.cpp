/*
 * Describes the theme and spotlight records to the shared reader, each through a static table
 * built on first use; unknown keys are ignored.
 */
#include "server/params/workspace_lookup_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<GetThemeParams>::ops() {
  static const RecordType type("GetThemeParams", UnknownKeys::Ignore,
                               {defaulted_field<&GetThemeParams::system_dark>("systemDark")});
  return type.ops;
}

const TypeOps& TypeOf<SpotlightParams>::ops() {
  // "mode" must be given, so the struct's initial mode never stands in for a missing one.
  static const RecordType type("SpotlightParams", UnknownKeys::Ignore,
                               {defaulted_field<&SpotlightParams::query>("query"),
                                required_field<&SpotlightParams::mode>("mode")});
  return type.ops;
}

}  // namespace vesk::server::params
