/*
 * Describes how a colour theme is read, in three nested levels: the definition holds two sets of
 * colours, light and dark, and each set may hold code colours. Each level refuses unknown keys, so
 * a misspelt colour fails the whole theme.
 */
#include "server/params/theme_definition_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<CodeTokensDto>::ops() {
  // Code colours come as a full set: a theme that gives "keyword" must give the other four as
  // well.
  static const RecordType type("CodeTokensDto", UnknownKeys::Reject,
                               {required_field<&CodeTokensDto::keyword>("keyword"),
                                required_field<&CodeTokensDto::string>("string"),
                                required_field<&CodeTokensDto::number>("number"),
                                required_field<&CodeTokensDto::literal>("literal"),
                                required_field<&CodeTokensDto::type_name>("typeName")});
  return type.ops;
}

const TypeOps& TypeOf<ThemeTokensDto>::ops() {
  // Only "code" may be left out, and each appearance decides alone, so a theme may have code
  // colours in light and none in dark.
  static const RecordType type("ThemeTokensDto", UnknownKeys::Reject,
                               {required_field<&ThemeTokensDto::surface>("surface"),
                                required_field<&ThemeTokensDto::side>("side"),
                                required_field<&ThemeTokensDto::ink>("ink"),
                                required_field<&ThemeTokensDto::line>("line"),
                                required_field<&ThemeTokensDto::accent>("accent"),
                                defaulted_field<&ThemeTokensDto::code>("code")});
  return type.ops;
}

const TypeOps& TypeOf<ThemeDefinitionDto>::ops() {
  static const RecordType type("ThemeDefinitionDto", UnknownKeys::Reject,
                               {required_field<&ThemeDefinitionDto::id>("id"),
                                required_field<&ThemeDefinitionDto::name>("name"),
                                required_field<&ThemeDefinitionDto::light>("light"),
                                required_field<&ThemeDefinitionDto::dark>("dark")});
  // The reference stays valid after the return because the type is a function static.
  return type.ops;
}

}  // namespace vesk::server::params
