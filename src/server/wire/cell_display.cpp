/*
 * Writes a cell's display as one record tagged by "kind", with the fields of the chosen variant
 * alternative beside the tag.
 */
#include "server/wire/cell_display.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

const ReplyOps& ReplyOf<CutDto>::ops() {
  static const ReplyRecordType cut(
      {reply_field<&cell_display::Cut::total>("total"), reply_field<&cell_display::Cut::label>("label")});
  static const ReplyRecordType binary(
      {reply_field<&cell_display::Binary::size>("size"), reply_field<&cell_display::Binary::label>("label")});
  // Entries are matched to the variant by index: Plain 0, Cut 1, Binary 2. A null record means the
  // tag stands alone.
  static const ReplyChoiceType type("kind", {{"plain", nullptr}, {"cut", &cut}, {"binary", &binary}},
                                    &choice_index<CutDto>, &choice_get<CutDto>);
  return type.ops;
}

void write_cell_display(base::json::Writer& out, const CutDto& display) { write_reply_record(out, display); }

}  // namespace vesk::server
