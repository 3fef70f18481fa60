/*
 * Decides how a filter operator is typed, labelled and offered, from constant tables and switches
 * on the column's value class. The functions keep no state, and the views they return point at
 * string literals, so callers may hold them. Labels and offered operators are chosen separately: a
 * new operator needs a label row, a place in the offered lists and, if it stands alone, an entry
 * among those without a value.
 */
#include "engine/search_bar/filter_operators.h"

#include <array>

namespace vesk::engine {

namespace {

using core::FilterOp;
using core::ValueClass;

struct OperatorWords {
  std::string_view word;
  std::string_view number_word;  // empty: the plain word
  std::string_view date_word;    // empty: the plain word
};

// In the order of `FilterOp`.
constexpr std::array<OperatorWords, 14> words = {{
    {"contains", "", "during"},
    {"equals", "", "on"},
    {"is not", "", ""},
    {"is empty", "", ""},
    {"is not empty", "", ""},
    {"starts with", "", ""},
    {"is like", "", ""},
    {"is after", "is more than", "after"},
    {"is before", "is less than", "before"},
    {"is on or after", "is at least", "since"},
    {"is on or before", "is at most", "until"},
    {"matches key", "", ""},
    {"is NULL", "", ""},
    {"is not NULL", "", ""},
}};

struct Symbol {
  std::string_view text;
  FilterOp op;
};

// Symbols are compared as whole texts, so ">" and ">=" can stand in either order. IsNot has two
// spellings.
constexpr std::array<Symbol, 8> symbols = {{
    {"~", FilterOp::Contains},
    {"=", FilterOp::Is},
    {"!=", FilterOp::IsNot},
    {"<>", FilterOp::IsNot},
    {">", FilterOp::Gt},
    {"<", FilterOp::Lt},
    {">=", FilterOp::Gte},
    {"<=", FilterOp::Lte},
}};

}  // namespace

std::optional<FilterOp> operator_from_symbol(std::string_view symbol) {
  for (const Symbol& s : symbols) {
    if (s.text == symbol) return s.op;
  }
  return std::nullopt;
}

// Goes from the text to the operator, not the other way, so both "!=" and "<>" hold for IsNot.
bool is_operator_symbol(FilterOp op, std::string_view text) {
  const std::optional<FilterOp> named = operator_from_symbol(text);
  return named && *named == op;
}

std::string_view operator_word(FilterOp op, ValueClass value_class) {
  // The enum's value is the row index and is not checked, so the rows must keep pace with
  // FilterOp. Gt reads "is more than" for a number, "after" for a date and "is after" for text.
  const OperatorWords& w = words[static_cast<std::size_t>(op)];
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
      return w.number_word.empty() ? w.word : w.number_word;
    case ValueClass::DateTime:
      return w.date_word.empty() ? w.word : w.date_word;
    case ValueClass::Bool:
    case ValueClass::Enum:
      return op == FilterOp::Is ? "is" : w.word;
    default:
      return w.word;
  }
}

bool operator_takes_value(FilterOp op) {
  switch (op) {
    case FilterOp::IsEmpty:
    case FilterOp::IsNotEmpty:
    case FilterOp::IsNull:
    case FilterOp::IsNotNull:
      return false;
    // An operator not listed above counts as needing a value.
    default:
      return true;
  }
}

std::string_view value_class_hint(ValueClass value_class) {
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
      return "number";
    case ValueClass::Bool:
      return "yes / no";
    case ValueClass::DateTime:
      return "date";
    case ValueClass::Uuid:
      return "ID";
    case ValueClass::Json:
      return "JSON";
    case ValueClass::Enum:
      return "choice";
    default:
      return "text";
  }
}

std::vector<FilterOp> operators_for_column(ValueClass value_class, bool nullable) {
  std::vector<FilterOp> ops;
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
      ops = {FilterOp::Is, FilterOp::IsNot, FilterOp::Gt, FilterOp::Lt, FilterOp::Gte, FilterOp::Lte};
      break;
    case ValueClass::Bool:
      ops = {FilterOp::Is, FilterOp::IsNot};
      if (nullable) {
        ops.push_back(FilterOp::IsNull);
        ops.push_back(FilterOp::IsNotNull);
      }
      // Returns early so that a nullable yes/no column gets the two NULL operators but not the two
      // for empty.
      return ops;
    case ValueClass::DateTime:
      ops = {FilterOp::Gte, FilterOp::Lt, FilterOp::Is, FilterOp::Contains};
      break;
    case ValueClass::Json:
      ops = {FilterOp::Contains};
      break;
    case ValueClass::Enum:
      ops = {FilterOp::Is, FilterOp::IsNot};
      break;
    default:
      ops = {FilterOp::Contains, FilterOp::Is, FilterOp::IsNot, FilterOp::Starts};
      break;
  }
  if (nullable) {
    // Added after the class's own operators, so a nullable Integer column lists 6 + 4 = 10.
    ops.insert(ops.end(), {FilterOp::IsNull, FilterOp::IsNotNull, FilterOp::IsEmpty, FilterOp::IsNotEmpty});
  }
  return ops;
}

}  // namespace vesk::engine
