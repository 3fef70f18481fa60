/*
 * Supplies the reader tables for the import parse options and for the encoding word that one of
 * them holds.
 */
#include "server/params/import_options_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the encoding's codes (tests check each).
const TypeOps& TypeOf<ImportEncoding>::ops() {
  // Position decides the code, so "utf8" stands for 0, "utf16" for 1 and "latin1" for 2; new words
  // must follow the enum's order.
  static const WordType type({"utf8", "utf16", "latin1"}, &set_word<ImportEncoding>);
  return type.ops;
}

const TypeOps& TypeOf<ImportOptionsRaw>::ops() {
  using R = ImportOptionsRaw;
  // "Raw" is the name used in messages, not the C++ type's name.
  static const RecordType type("Raw", UnknownKeys::Reject,
                               {defaulted_field<&R::delimiter>("delimiter"), defaulted_field<&R::encoding>("encoding"),
                                defaulted_field<&R::header>("header"), defaulted_field<&R::null_text>("nullText"),
                                defaulted_field<&R::unescape_backslash>("unescapeBackslash"),
                                defaulted_field<&R::empty_is_null>("emptyIsNull"),
                                defaulted_field<&R::auto_legacy>("autoLegacy")});
  return type.ops;
}

}  // namespace vesk::server::params
