/*
 * Wraps identifiers in the dialect's quote character, doubling it inside: a"b becomes "a""b"
 * outside MySQL, and an empty name becomes just the two quotes.
 */
#include "core/dialect/quoting.h"

namespace vesk::core {

std::string quote_ident(SqlDialect dialect, std::string_view ident) {
  const char quote = dialect == SqlDialect::MySql ? '`' : '"';
  std::string out;
  out.reserve(ident.size() + 2);
  out += quote;
  for (char c : ident) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string quote_qualified(SqlDialect dialect, const TableRef& table) {
  return quote_ident(dialect, table.schema) + "." + quote_ident(dialect, table.name);
}

}  // namespace vesk::core
