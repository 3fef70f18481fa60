/*
 * Builds, each once on first use, the static tables by which the reply engine writes an editable
 * column. The column's table reaches the value-class words and the insert-fill choice through
 * their own `ReplyOf` entries. `edit_column_ops` holds two tables over the same fields and returns
 * the one for the requested form.
 */
#include "server/wire/edit_column.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<core::ValueClass>::ops() {
  // The enum's numeric value indexes this list, so the words must stay in the order of
  // `core::ValueClass`.
  static const ReplyWordType type({"text", "int", "numeric", "bool", "timestamp", "uuid", "json", "enum", "other"},
                                  &word_position<core::ValueClass>);
  return type.ops;
}

const ReplyOps& ReplyOf<InsertFillDto>::ops() {
  static const ReplyRecordType with_text({reply_field<&insert_fill::Default::text>("text")});
  // Alternatives are matched by variant index: index 1 is `insert_fill::Default`, the only one
  // with fields, giving {"kind":"default","text":"0"} for the text 0.
  static const ReplyChoiceType type("kind",
                                    {{"auto", nullptr}, {"default", &with_text}, {"null", nullptr}, {"required", nullptr}},
                                    &choice_index<InsertFillDto>, &choice_get<InsertFillDto>);
  return type.ops;
}

const ReplyOps& edit_column_ops(EditColumnForm form) {
  using R = EditColumnDto;
  static const ReplyRecordType left_out({
      reply_field<&R::name>("name"),
      reply_field<&R::kind>("kind"),
      reply_field<&R::type_name>("typeName"),
      reply_field<&R::pk_ordinal>("pkOrdinal"),
      reply_field<&R::nullable>("nullable"),
      reply_field<&R::generated>("generated"),
      reply_field<&R::rowid>("rowid"),
      omitted_when_absent<&R::blocked_why>("blockedWhy"),
      omitted_when_absent<&R::enum_labels>("enumLabels"),
      omitted_when_absent<&R::fill>("fill"),
  });
  // The same keys, each written null when absent.
  static const ReplyRecordType nulls([] {
    // Copied from `left_out`, which must therefore be initialised first; a key added there appears
    // in both forms.
    std::vector<ReplyFieldSpec> fields = left_out.fields;
    for (ReplyFieldSpec& field : fields) field.left_out_when_absent = false;
    return fields;
  }());
  return form == EditColumnForm::LeftOut ? left_out.ops : nulls.ops;
}

const ReplyOps& ReplyOf<EditColumnDto>::ops() { return edit_column_ops(EditColumnForm::LeftOut); }

}  // namespace vesk::server
