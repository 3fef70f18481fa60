/*
 * Reads the tab to open by its "kind": three variants have a record table for their body, and
 * three are complete with the tag alone. The body records are built before the tagged table that
 * refers to them.
 */
#include "server/params/new_tab_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<NewTabDto>::ops() {
  using namespace new_tab;
  static const RecordType query("variant NewTabDto::Query", UnknownKeys::Ignore,
                                {optional_field<&Query::sql>("sql")});
  // {"kind":"savedQuery","title":"A","sql":"select 1"} gives a SavedQuery with `saved_id` unset;
  // without `title` or `sql` it fails.
  static const RecordType saved("variant NewTabDto::SavedQuery", UnknownKeys::Ignore,
                                {required_field<&SavedQuery::title>("title"),
                                 required_field<&SavedQuery::sql>("sql"),
                                 optional_field<&SavedQuery::saved_id>("savedId")});
  static const RecordType result("variant NewTabDto::Result", UnknownKeys::Ignore,
                                 {required_field<&Result::title>("title")});
  // The order of the variants matters, since a tag may be sent as a position: a kind put in the
  // middle would shift the ones after it.
  static const TaggedType type("NewTabDto", "kind",
                               {record_variant<NewTabDto, Query>("query", query),
                                record_variant<NewTabDto, SavedQuery>("savedQuery", saved),
                                unit_variant<NewTabDto, Objects>("objects"),
                                unit_variant<NewTabDto, ServerTools>("serverTools"),
                                unit_variant<NewTabDto, Search>("search"),
                                record_variant<NewTabDto, Result>("result", result)});
  return type.ops;
}

}  // namespace vesk::server::params
