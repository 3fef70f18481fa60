#pragma once
// The key of a table's edit state: schema, the open connection's core
// handle and the table name, compared exactly. The handle comes last so
// that a key written as {schema, name} by code that carries the handle
// apart still reads; every registry lookup sets it.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::engine {

struct TableKey {
  std::string schema;
  std::string name;
  std::uint64_t handle = 0;

  friend auto operator<=>(const TableKey&, const TableKey&) = default;
};

// A schema whose first byte is 0x01 names the pseudo-table of an edited
// query result: the byte followed by "result".
inline constexpr std::string_view result_pseudo_schema{"\x01result"};
inline bool is_pseudo_table_schema(std::string_view schema) { return !schema.empty() && schema.front() == '\x01'; }

}  // namespace vesk::engine
