/*
 * Finds the concrete PostgreSQL or MySQL connection by dynamic_cast and asks it whether the server
 * closed it; other connection types report false.
 */
#include "core/engines/run_connection_idle.h"

#include "core/engines/mysql/mysql_run_connection.h"
#include "core/engines/postgres/pg_run_connection.h"

namespace vesk::core {

bool run_connection_closed_while_idle(RunConnection& connection) {
  if (auto* pg = dynamic_cast<PgRunConnection*>(&connection)) return pg->closed_while_idle();
  if (auto* my = dynamic_cast<MySqlRunConnection*>(&connection)) return my->closed_while_idle();
  return false;
}

}  // namespace vesk::core
