#include "server/params/paste_anchor_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// Only the row keys are needed; the array form may stop after any element.
const TypeOps& TypeOf<PasteAnchorDto>::ops() {
  static const RecordType type("PasteAnchorDto", UnknownKeys::Ignore,
                               {required_field<&PasteAnchorDto::row_keys>("rowKeys"),
                                defaulted_field<&PasteAnchorDto::col>("col"),
                                defaulted_field<&PasteAnchorDto::first_row>("firstRow"),
                                defaulted_field<&PasteAnchorDto::rows>("rows"),
                                defaulted_field<&PasteAnchorDto::cols>("cols")});
  return type.ops;
}

}  // namespace vesk::server::params
