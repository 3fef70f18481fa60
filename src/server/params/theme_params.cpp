/*
 * Describes how the theme methods' params are read: one word type for the gallery's sort order and
 * four strict records, two of which hold a whole theme definition.
 */
#include "server/params/theme_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ThemeGallerySort>::ops() {
  // The order must match ThemeGallerySort: "newest", at place 2, gives Newest. A new word needs
  // its enumerator at the same place.
  static const WordType type({"downloads", "rating", "newest", "relevance"}, &set_word<ThemeGallerySort>);
  return type.ops;
}

const TypeOps& TypeOf<PreviewThemeParams>::ops() {
  // Leaving out "systemDark" gives none, not false, so the method can tell an unknown system
  // setting from a light one.
  static const RecordType type("PreviewThemeParams", UnknownKeys::Reject,
                               {required_field<&PreviewThemeParams::definition>("definition"),
                                defaulted_field<&PreviewThemeParams::system_dark>("systemDark")});
  return type.ops;
}

const TypeOps& TypeOf<ReadThemeFileParams>::ops() {
  static const RecordType type("ReadThemeFileParams", UnknownKeys::Reject,
                               {required_field<&ReadThemeFileParams::path>("path")});
  return type.ops;
}

const TypeOps& TypeOf<WriteThemeFileParams>::ops() {
  // The definition is read whole, so a theme with a missing colour fails before the method gets a
  // path to write to.
  static const RecordType type("WriteThemeFileParams", UnknownKeys::Reject,
                               {required_field<&WriteThemeFileParams::path>("path"),
                                required_field<&WriteThemeFileParams::definition>("definition"),
                                defaulted_field<&WriteThemeFileParams::overwrite>("overwrite")});
  return type.ops;
}

const TypeOps& TypeOf<SearchThemeGalleryParams>::ops() {
  // "query" must be sent even when only the sort order matters.
  static const RecordType type("SearchThemeGalleryParams", UnknownKeys::Reject,
                               {required_field<&SearchThemeGalleryParams::query>("query"),
                                defaulted_field<&SearchThemeGalleryParams::sort>("sort")});
  return type.ops;
}

}  // namespace vesk::server::params
