#pragma once
// The params of the methods that look at one row or one cell of an open
// table, check a row typed as JSON text, or format a JSON text:
// "rowDetail", "tableReferences", "checkRowJson", "valueView",
// "valueImage", "formatJson". Which combinations of the optional keys make
// sense is the methods' check, not the reader's.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

// A row's cells as the front end holds them; none stands for a NULL cell.
using RowCells = std::vector<std::optional<Text>>;

struct RowDetailParams {
  std::vector<Text> key;
  std::optional<RowCells> row;  // when given, used instead of the loaded row
  TableParams table;

  friend bool operator==(const RowDetailParams&, const RowDetailParams&) = default;
};

struct TableReferencesParams {
  std::optional<RowCells> row;
  TableParams table;

  friend bool operator==(const TableReferencesParams&, const TableReferencesParams&) = default;
};

// The row written as a JSON object, tested against the table's columns.
struct CheckRowJsonParams {
  std::vector<Text> key;
  Text text;
  TableParams table;

  friend bool operator==(const CheckRowJsonParams&, const CheckRowJsonParams&) = default;
};

// "valueView"; messages name it "struct Raw". The cell is read by `key`
// when given, else `value` is shown.
struct ValueViewRaw {
  Text column;
  ThreeState<Text> value;  // null is a NULL cell; absent is no value at all
  std::optional<std::vector<Text>> key;
  std::optional<std::vector<Text>> collapsed;  // taken as a set by the method
  TableParams table;

  friend bool operator==(const ValueViewRaw&, const ValueViewRaw&) = default;
};

// "valueImage"; messages name it "struct Raw". It names the table by keys
// of its own, all optional, so it may also come as an array.
struct ValueImageRaw {
  ThreeState<Text> value;  // null is a NULL cell; absent is no value at all
  std::optional<std::uint64_t> conn;
  std::optional<Text> schema;
  std::optional<Text> name;
  std::optional<std::vector<Text>> key;
  std::optional<Text> column;

  friend bool operator==(const ValueImageRaw&, const ValueImageRaw&) = default;
};

struct FormatJsonParams {
  Text text;

  friend bool operator==(const FormatJsonParams&, const FormatJsonParams&) = default;
};

VESK_PARAMS_TYPE(RowDetailParams);
VESK_PARAMS_TYPE(TableReferencesParams);
VESK_PARAMS_TYPE(CheckRowJsonParams);
VESK_PARAMS_TYPE(ValueViewRaw);
VESK_PARAMS_TYPE(ValueImageRaw);
VESK_PARAMS_TYPE(FormatJsonParams);

}  // namespace vesk::server::params
