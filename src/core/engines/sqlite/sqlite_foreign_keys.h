#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/driver/sqlite_connection.h"
#include "core/error/vesk_error.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// The foreign keys of one table, read on the caller's connection, in the
// order SQLite numbers them. `items` are the table's definition items
// (`split_first_paren_list` of its CREATE TABLE text; may be empty): an item
// that holds a key gives its name (after CONSTRAINT) and its text as
// written; a key without one is named "foreign_key_" and its 1-based number
// and gets a FOREIGN KEY text built from the catalog.
base::Async<Result<std::vector<TableForeignKey>>> load_sqlite_foreign_keys(SqliteConnection& connection, TableRef table,
                                                                           std::vector<std::string> items);

// The tokens of a definition text without space and comments.
std::vector<TokenText> sqlite_item_tokens(std::string_view text);

}  // namespace vesk::core
