/*
 * Builds the reading tables of the three requests that open a tab. Two name a table by connection,
 * schema and name; the third hands whatever describes the tab to the tagged NewTabDto table.
 * Unknown keys are ignored in all three.
 */
#include "server/params/open_tab_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<OpenTableTabParams>::ops() {
  static const RecordType type("OpenTableTabParams", UnknownKeys::Ignore,
                               {required_field<&OpenTableTabParams::connection>("connection"),
                                required_field<&OpenTableTabParams::schema>("schema"),
                                required_field<&OpenTableTabParams::name>("name"),
                                defaulted_field<&OpenTableTabParams::preview>("preview")});
  return type.ops;
}

const TypeOps& TypeOf<OpenRelatedTabParams>::ops() {
  // `filters` is required, so a request that leaves it out fails instead of opening the whole
  // table as if it were the related rows.
  static const RecordType type("OpenRelatedTabParams", UnknownKeys::Ignore,
                               {required_field<&OpenRelatedTabParams::connection>("connection"),
                                required_field<&OpenRelatedTabParams::schema>("schema"),
                                required_field<&OpenRelatedTabParams::name>("name"),
                                required_field<&OpenRelatedTabParams::filters>("filters")});
  return type.ops;
}

// `connection` is settled before the tab's `kind` is looked for, so a
// request missing both is told about `connection`.
const TypeOps& TypeOf<OpenTabParams>::ops() {
  // The group has no key of its own, as the tab's keys lie beside `connection`:
  // {"connection":"c","kind":"objects"} gives connection "c" and an Objects tab.
  static const RecordType type("OpenTabParams", UnknownKeys::Ignore,
                               {required_field<&OpenTabParams::connection>("connection"),
                                flattened_group<&OpenTabParams::tab>()});
  return type.ops;
}

}  // namespace vesk::server::params
