/*
 * Builds the tables that read a label to save, its rules and the id of a label to delete. Saving
 * nests three of them: the label's record reads `rules` through the rules' table, which reads
 * `drop` through the word table. A failure in an inner table therefore fails the whole request.
 */
#include "server/params/label_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// Ties the word list below to the engine's codes: "setting" stands at position 1, which must be
// DropRule::Setting. Reordering the enum stops the build here instead of giving a word another
// rule's meaning.
static_assert(static_cast<int>(DropRule::Always) == 0 && static_cast<int>(DropRule::Setting) == 1 &&
              static_cast<int>(DropRule::Never) == 2);

const TypeOps& TypeOf<DropRule>::ops() {
  static const WordType type({"always", "setting", "never"}, &set_word<DropRule>);
  return type.ops;
}

const TypeOps& TypeOf<LabelRulesDto>::ops() {
  using R = LabelRulesDto;
  // A rule added to the engine's struct needs a line here too: without one its key is refused and
  // the field keeps its initial value.
  static const RecordType type(
      "LabelRulesDto", UnknownKeys::Reject,
      {required_field<&R::read_only>("readOnly"), required_field<&R::ask_unlock>("askUnlock"),
       required_field<&R::drop>("drop"), required_field<&R::ask_opaque>("askOpaque"),
       required_field<&R::type_name>("typeName"), required_field<&R::strict_tls>("strictTls"),
       required_field<&R::no_redirect>("noRedirect"), required_field<&R::warning>("warning")});
  return type.ops;
}

const TypeOps& TypeOf<SaveLabelParams>::ops() {
  using R = SaveLabelParams;
  static const RecordType type("SaveLabelParams", UnknownKeys::Reject,
                               {optional_field<&R::id>("id"), required_field<&R::name>("name"),
                                optional_field<&R::color>("color"), required_field<&R::rules>("rules")});
  return type.ops;
}

const TypeOps& TypeOf<LabelIdParams>::ops() {
  static const RecordType type("LabelIdParams", UnknownKeys::Reject, {required_field<&LabelIdParams::id>("id")});
  return type.ops;
}

}  // namespace vesk::server::params
