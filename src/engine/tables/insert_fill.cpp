/*
 * Sorts a column by how its cell in a new row starts, trying the rules in a fixed order:
 * generated, identity, no default, sequence call, other default. The first that fits decides, so
 * an identity column is Auto even when it also carries a default. Only the last rule keeps a text,
 * cut by strip_trailing_casts.
 */
#include "engine/tables/insert_fill.h"

#include <algorithm>

#include "core/catalog/table_structure.h"

namespace vesk::engine {

namespace {

constexpr std::string_view white = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(white) - first + 1);
}

std::string_view trim_end(std::string_view text) {
  const auto last = text.find_last_not_of(white);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

bool is_type_name_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" \"()[],._").find(c) != std::string_view::npos;
}

// Only the expression's letters are folded, so NEXTVAL('s') matches too. The length test comes
// first because std::equal reads as many characters of text as call has.
bool starts_with_nextval(std::string_view text) {
  constexpr std::string_view call = "nextval(";
  if (text.size() < call.size()) return false;
  return std::equal(call.begin(), call.end(), text.begin(), [](char want, char got) {
    return want == ((got >= 'A' && got <= 'Z') ? static_cast<char>(got - 'A' + 'a') : got);
  });
}

}  // namespace

// Takes one cast off the end per round, so 'a'::text::character varying loses both.
// ('now'::text)::date becomes ('now'::text) and stops there: the next type to test, "text)", has
// an unpaired bracket.
std::string strip_trailing_casts(std::string_view expression) {
  std::string_view text = expression;
  for (;;) {
    const auto mark = text.rfind("::");
    if (mark == std::string_view::npos || mark == 0 || mark + 2 >= text.size()) break;
    const std::string_view type = text.substr(mark + 2);
    if (!std::all_of(type.begin(), type.end(), is_type_name_char)) break;
    if (std::count(type.begin(), type.end(), '(') != std::count(type.begin(), type.end(), ')')) break;
    const std::string_view before = text.substr(0, mark);
    if (std::count(before.begin(), before.end(), '\'') % 2 != 0) break;
    text = trim_end(before);
  }
  return std::string(text);
}

std::optional<InsertFill> insert_fill_from_default(const core::StructureColumn& column) {
  if (column.generated || column.generation_expression) return std::nullopt;
  if (column.identity) return InsertFill{InsertFill::Kind::Auto, {}};
  const std::string_view expression = column.default_value ? trim(*column.default_value) : std::string_view{};
  // A default of nothing but white space counts as none.
  if (expression.empty()) {
    return InsertFill{column.nullable ? InsertFill::Kind::Null : InsertFill::Kind::Required, {}};
  }
  if (starts_with_nextval(expression)) return InsertFill{InsertFill::Kind::Auto, {}};
  return InsertFill{InsertFill::Kind::Default, strip_trailing_casts(expression)};
}

}  // namespace vesk::engine
