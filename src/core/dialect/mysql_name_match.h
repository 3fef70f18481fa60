#pragma once
// Conditions through which a catalog reading reaches exactly the object a
// name names. information_schema compares names as utf8mb3_general_ci does,
// ignoring case and accents, so a plain equality on `Users` also matches
// `users`, and one on `cafe` also `café`. Each condition keeps the plain
// equality, through which the server opens only the named schema and table
// (a comparison it cannot use for that makes it scan every database), and
// adds one of the bytes, BINARY on both sides: COLLATE utf8mb4_bin is
// refused on information_schema's utf8mb3 columns, and utf8mb3_bin fails
// on a bound name outside the BMP. Where the server's
// lower_case_table_names is 1 or 2 it compares schema and table names
// lower-cased, so these conditions lower-case both sides first.

#include <string>
#include <string_view>

namespace vesk::core {

// The schema or table name in `column` is the bound name, which
// `bind_mysql_object_name` binds.
std::string mysql_object_name_is(std::string_view column);

// Two schema or table names (columns or expressions) name the same object.
std::string mysql_object_names_match(std::string_view left, std::string_view right);

// The column, index or constraint name in `column` is the bound name, byte
// for byte; `bind_mysql_name` binds it.
std::string mysql_name_is(std::string_view column);

// Two column, index or constraint names are the same, byte for byte.
std::string mysql_names_match(std::string_view left, std::string_view right);

// `column` names none of the server's own schemas, which are spelled in
// lower case whatever the setting.
std::string mysql_not_system_schema(std::string_view column);

// One of the server's own schemas, which database lists leave out although
// a session may use them.
bool is_mysql_system_schema(std::string_view name);

// The parameters of the conditions above: the name once for each "?" the
// condition holds.
template <class Params>
void bind_mysql_object_name(Params& params, const std::string& name) {
  for (int i = 0; i < 3; ++i) params.emplace_back(name);
}
template <class Params>
void bind_mysql_name(Params& params, const std::string& name) {
  for (int i = 0; i < 2; ++i) params.emplace_back(name);
}

}  // namespace vesk::core
