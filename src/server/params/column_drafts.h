#pragma once
// One column of the table designer, in its two forms: a column that a
// created table gets (read from a held schema change) and a row of the
// designer's column grid. Neither takes the other's keys. Whether names are
// distinct, whether `original` names a column and whether a type is valid
// are the planner's questions.

#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct ColumnInputDto {
  Text name;
  Text type_name;
  bool nullable = false;
  std::optional<Text> default_value;
  std::optional<bool> primary;

  friend bool operator==(const ColumnInputDto&, const ColumnInputDto&) = default;
};

struct ColumnDraftDto {
  std::optional<Text> original;  // none for a column the draft adds
  Text name;
  Text type_name;
  bool nullable = false;
  std::optional<Text> default_value;
  bool primary_key = false;
  bool unique = false;
  bool dropped = false;

  friend bool operator==(const ColumnDraftDto&, const ColumnDraftDto&) = default;
};

VESK_PARAMS_TYPE(ColumnInputDto);
VESK_PARAMS_TYPE(ColumnDraftDto);

}  // namespace vesk::server::params
