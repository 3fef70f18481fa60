/*
 * Compares table structures so that a moved AUTO_INCREMENT counter is no difference, and holds
 * small helpers for building structures, errors, constraint kinds and name lists. The comparison
 * takes the definition texts first, then the remaining fields together.
 */
#include "core/catalog/table_structure.h"

#include "core/dialect/quoting.h"

namespace vesk::core {

namespace {

// SHOW CREATE TABLE puts the counter right after the storage engine on its
// last line: ") ENGINE=InnoDB AUTO_INCREMENT=7 DEFAULT CHARSET=...".
std::string_view without_counter(std::string_view text, std::string& buffer) {
  constexpr std::string_view options = "\n) ENGINE=";
  constexpr std::string_view counter = " AUTO_INCREMENT=";
  // Searched from the end, so the same characters earlier in the text are not taken for the
  // options line.
  const auto at = text.rfind(options);
  if (at == std::string_view::npos) return text;
  std::size_t end = at + options.size();
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  // The counter is cut only directly after the engine name and only with digits; other texts are
  // compared as they are.
  if (text.substr(end, counter.size()) != counter) return text;
  std::size_t digits = end + counter.size();
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == end + counter.size()) return text;
  buffer.assign(text.substr(0, end));
  buffer.append(text.substr(digits));
  return buffer;
}

bool same_definition(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent definitions are equal; an absent one never equals a present one.
  if (!a || !b) return a.has_value() == b.has_value();
  // Each result may point into its buffer, so sharing one would overwrite the first text before
  // the comparison.
  std::string a_buffer;
  std::string b_buffer;
  return without_counter(*a, a_buffer) == without_counter(*b, b_buffer);
}

}  // namespace

bool table_structure_eq(const TableStructure& a, const TableStructure& b) {
  if (!same_definition(a.definition, b.definition)) return false;
  // Every other field through the record's own equality, so that a field
  // added later is compared too.
  TableStructure left = a;
  TableStructure right = b;
  // Already compared above; left in, the raw texts would bring the counter back into the result.
  left.definition.reset();
  right.definition.reset();
  return left == right;
}

TableStructure new_table_structure(const TableRef& table, bool is_view) {
  TableStructure structure;
  structure.schema = table.schema;
  structure.name = table.name;
  structure.is_view = is_view;
  return structure;
}

VeskError table_not_found_error(const TableRef& table) {
  return VeskError(ErrorKind::NotFound, "That table does not exist").with_detail(table.schema + "." + table.name);
}

// The single letters are PostgreSQL's `contype` codes, the words those of `information_schema`.
// Matching is exact, so lower-case words give Other.
ConstraintKind constraint_kind_from_text(std::string_view text) {
  if (text == "p" || text == "PRIMARY KEY") return ConstraintKind::PrimaryKey;
  if (text == "u" || text == "UNIQUE") return ConstraintKind::Unique;
  if (text == "f" || text == "FOREIGN KEY") return ConstraintKind::ForeignKey;
  if (text == "c" || text == "CHECK") return ConstraintKind::Check;
  if (text == "x") return ConstraintKind::Exclusion;
  return ConstraintKind::Other;
}

std::string join_quoted_idents(SqlDialect dialect, std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_ident(dialect, names[i]);
  }
  return out;
}

}  // namespace vesk::core
