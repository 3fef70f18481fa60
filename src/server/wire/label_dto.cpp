/*
 * Describes labels to the reply encoder as tables that pair JSON keys with struct members. Each
 * table is a function-local static, built on the first call, because callers keep only a reference
 * to its ops. A label's rules are written through the same table whether nested in a label or
 * added alone.
 */
#include "server/wire/label_dto.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<engine::LabelDropRule>::ops() {
  // The words are matched to enumerators by position, so reordering the enum means reordering this
  // list.
  static const ReplyWordType type({"always", "setting", "never"}, &word_position<engine::LabelDropRule>);
  return type.ops;
}

const ReplyOps& ReplyOf<LabelRulesDto>::ops() {
  using R = LabelRulesDto;
  static const ReplyRecordType type({
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::ask_unlock>("askUnlock"),
      reply_field<&R::drop>("drop"),
      reply_field<&R::ask_opaque>("askOpaque"),
      reply_field<&R::type_name>("typeName"),
      reply_field<&R::strict_tls>("strictTls"),
      reply_field<&R::no_redirect>("noRedirect"),
      reply_field<&R::warning>("warning"),
  });
  return type.ops;
}

void write_label_rules_field(ReplySink& sink, const LabelRulesDto& rules) {
  sink.key("rules");
  write_reply(sink, &rules, ReplyOf<LabelRulesDto>::ops());
}

const ReplyOps& ReplyOf<LabelDto>::ops() {
  using R = LabelDto;
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::name>("name"),
                                     reply_field<&R::color>("color"), reply_field<&R::color_css>("colorCss"),
                                     reply_field<&R::builtin>("builtin"), reply_field<&R::rules>("rules")});
  return type.ops;
}

}  // namespace vesk::server
