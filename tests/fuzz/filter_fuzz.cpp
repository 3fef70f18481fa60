// libFuzzer entry for the row-filter language: the first byte picks the
// dialect, the rest is the filter text, read against a fixed table. Any
// broken invariant aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/text/utf8.h"
#include "core/filters/filter_language.h"

namespace {

using vesk::core::FilterOp;
using vesk::core::GridColumn;
using vesk::core::ValueClass;

// The length is passed along with the text, because a string_view need not end in a zero byte. The
// abort is what libFuzzer takes as a finding; returning would let the run go on.
[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Built on the first call and kept for the whole run. The names include one with a dot, one
// outside ASCII and one equal to the table name given to the parser.
const std::vector<GridColumn>& columns() {
  static const std::vector<GridColumn> list = [] {
    std::vector<GridColumn> out;
    const std::pair<const char*, ValueClass> specs[] = {
        {"plan", ValueClass::Text},  {"seats", ValueClass::Integer}, {"price", ValueClass::Numeric},
        {"data", ValueClass::Json},  {"flag", ValueClass::Bool},     {"größe", ValueClass::Integer},
        {"a.b", ValueClass::Text},   {"orders", ValueClass::Text},
    };
    for (const auto& [name, value_class] : specs) {
      GridColumn column;
      column.name = name;
      column.value_class = value_class;
      out.push_back(column);
    }
    return out;
  }();
  return list;
}

bool names_a_column(std::string_view text) {
  if (text == vesk::core::any_column_marker) return true;
  for (const GridColumn& column : columns()) {
    if (text == column.name) return true;
    // Accepts a path below a column: "data.x" passes for "data", "database" does not. The size
    // test comes first, so the index stays inside the text.
    if (text.size() > column.name.size() && text.starts_with(column.name) && text[column.name.size()] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no dialect to pick.
  if (size == 0) return 0;
  // The remainder is 0, 1 or 2; a byte of 7, for example, picks dialect 1.
  const auto dialect = static_cast<vesk::core::SqlDialect>(data[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const vesk::core::FilterParse parsed = vesk::core::parse_filter_conditions(text, "orders", columns(), dialect);
  // A parse gives either a message or groups, and the message must be valid UTF-8 even when the
  // input bytes are not.
  if (parsed.message) {
    if (!parsed.groups.empty()) fault("groups beside a message", text);
    if (parsed.message->empty() || !vesk::base::is_valid_utf8(*parsed.message)) fault("message", text);
    return 0;
  }
  std::size_t conditions = 0;
  for (const auto& group : parsed.groups) {
    for (const auto& condition : group) {
      ++conditions;
      if (condition.op == FilterOp::IsEmpty || condition.op == FilterOp::IsNotEmpty ||
          condition.op == FilterOp::KeyEquals || static_cast<int>(condition.op) > 13) {
        fault("an operator the language never writes", text);
      }
      if (!names_a_column(condition.column)) fault("unresolved column", text);
      if ((condition.op == FilterOp::IsNull || condition.op == FilterOp::IsNotNull) && !condition.value.empty()) {
        fault("a value on a null test", text);
      }
      if (!vesk::base::is_valid_utf8(condition.column) || !vesk::base::is_valid_utf8(condition.value)) {
        fault("invalid UTF-8", text);
      }
    }
  }
  // The limit is for the conditions of all groups together, not for each group.
  if (conditions > vesk::core::max_filter_conditions) fault("too many conditions", text);
  return 0;
}
