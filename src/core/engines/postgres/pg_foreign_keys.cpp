/*
 * Lists the foreign keys of the whole database with one catalog query and turns each row into a
 * TableForeignKey. The loader takes a reading connection, adds an ordering to the shared select,
 * runs it and passes each row to the row reader. One row that can't be read fails the whole load,
 * so a caller never gets a partial list.
 */
#include "core/engines/postgres/pg_foreign_keys.h"

#include "core/engines/postgres/pg_engine.h"
#include "core/error/db_error_mapping.h"
#include "core/engines/postgres/pg_reading.h"

namespace vesk::core {

// Both column arrays follow the key's own order through WITH ORDINALITY, so entry i of columns
// references entry i of ref_columns: FOREIGN KEY (b,a) REFERENCES t(x,y) gives {b,a} and {x,y},
// wherever a and b stand in their table. The text ends inside its WHERE clause, so a user can
// append a further condition or an ORDER BY on the aliases k, c and n.
const std::string_view pg_foreign_keys_select =
    "SELECT k.conname AS name, n.nspname AS schema, c.relname AS table, rn.nspname AS ref_schema, rc.relname AS "
    "ref_table, k.conrelid::bigint AS source, k.confrelid::bigint AS target, k.confupdtype::text AS update, "
    "k.confdeltype::text AS delete, pg_get_constraintdef(k.oid,true) AS definition, ARRAY(SELECT a.attname::text "
    "FROM unnest(k.conkey) WITH ORDINALITY x(num,ord) JOIN pg_attribute a ON a.attrelid=k.conrelid AND "
    "a.attnum=x.num ORDER BY x.ord) AS columns, ARRAY(SELECT a.attname::text FROM unnest(k.confkey) WITH ORDINALITY "
    "x(num,ord) JOIN pg_attribute a ON a.attrelid=k.confrelid AND a.attnum=x.num ORDER BY x.ord) AS ref_columns FROM "
    "pg_constraint k JOIN pg_class c ON c.oid=k.conrelid JOIN pg_namespace n ON n.oid=c.relnamespace JOIN pg_class "
    "rc ON rc.oid=k.confrelid JOIN pg_namespace rn ON rn.oid=rc.relnamespace WHERE k.contype='f'";

std::string_view pg_fk_action_name(std::string_view letter) {
  if (letter == "a") return "NO ACTION";
  if (letter == "c") return "CASCADE";
  if (letter == "n") return "SET NULL";
  if (letter == "r") return "RESTRICT";
  if (letter == "d") return "SET DEFAULT";
  return "UNKNOWN";
}

DbResult<TableForeignKey> read_pg_foreign_key(const PgRowReader& row) {
  PgFields fields(row);
  TableForeignKey key;
  key.name = fields.text("name");
  key.schema = fields.text("schema");
  key.table = fields.text("table");
  key.columns = fields.text_array("columns");
  key.ref_schema = fields.text("ref_schema");
  key.ref_table = fields.text("ref_table");
  key.ref_columns = fields.text_array("ref_columns");
  key.update = std::string(pg_fk_action_name(fields.text("update")));
  key.delete_action = std::string(pg_fk_action_name(fields.text("delete")));
  key.definition = fields.text("definition");
  // A failed field read is left in fields.error, so this one check after the last field must come
  // before the key is handed out.
  if (fields.error) return db_fail(std::move(*fields.error));
  return key;
}

base::Async<Result<std::vector<TableForeignKey>>> load_pg_foreign_keys(const PgEngine& engine) {
  auto taken = co_await take_pg_reading_connection(engine);
  if (!taken) co_return fail(std::move(taken.error()));
  std::string sql = std::string(pg_foreign_keys_select) + " ORDER BY n.nspname,c.relname,k.conname";
  auto read = co_await pg_fetch_table_limited(engine, **taken, std::move(sql));
  if (!read) co_return fail(map_db_error(std::move(read.error())));
  std::vector<TableForeignKey> keys;
  keys.reserve(read->rows.size());
  for (const auto& cells : read->rows) {
    auto key = read_pg_foreign_key(PgRowReader(read->columns, cells));
    if (!key) co_return fail(map_db_error(std::move(key.error())));
    keys.push_back(std::move(*key));
  }
  co_return keys;
}

base::Async<Result<std::vector<TableForeignKey>>> PgEngine::foreign_keys() {
  return load_pg_foreign_keys(*this);
}

}  // namespace vesk::core
