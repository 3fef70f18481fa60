#pragma once
// One column as the grid edits it, shared by the table-data, result,
// search and structure replies. The optional keys are left out when absent,
// except in the messages that write them as null (`EditColumnForm::Nulls`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/value_class.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

namespace insert_fill {
struct Auto {};     // the database fills the value
struct Default {    // the column's default, shown as `text`
  std::string text;
};
struct Null {};      // left NULL
struct Required {};  // a value must be typed
}  // namespace insert_fill

// What a new row gets in a column when nothing is typed; tagged by "kind":
// "auto", "default", "null", "required".
using InsertFillDto = std::variant<insert_fill::Auto, insert_fill::Default, insert_fill::Null, insert_fill::Required>;

struct EditColumnDto {
  std::string name;
  core::ValueClass kind = core::ValueClass::Text;  // "text", "int", "numeric", "bool", "timestamp", ...
  std::string type_name;
  std::optional<std::uint16_t> pk_ordinal;
  bool nullable = false;
  bool generated = false;
  bool rowid = false;
  std::optional<std::string> blocked_why;
  std::optional<std::vector<std::string>> enum_labels;
  std::optional<InsertFillDto> fill;
};

enum class EditColumnForm : std::uint8_t { LeftOut, Nulls };

// The writing table of the chosen form; `ReplyOf<EditColumnDto>` is LeftOut.
const ReplyOps& edit_column_ops(EditColumnForm form);

VESK_REPLY_TYPE(core::ValueClass);
VESK_REPLY_TYPE(InsertFillDto);
VESK_REPLY_TYPE(EditColumnDto);

}  // namespace vesk::server
