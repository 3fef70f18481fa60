// Agent tools over "/agent" on a running app whose data folder was made
// with `vesk connection add`, the owner's access rows written with sqlite3.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/agent_socket_fixture.h"

namespace {

using vesk::test::AgentTools;
using vesk::test::Reply;
using vesk::test::sqlite_rows;

// Asks list_objects and describe_table about tables, views and keys, and compares the replies
// whole or by fixed parts. The SQLite test makes nine calls in one session and then reads
// agent_activity, which holds one row for each in call order, so adding or moving a call means
// changing the expected rows too. The PostgreSQL test puts the same two tools to work on a schema
// of its own and drops it at the end. Both set up tables, connections and access rows before the
// app starts.
TEST_F(AgentTools, ListAndDescribeOnSqliteWithTheActivityRecorded) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "shop.db";
  sqlite_rows(file,
              "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
              "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers (id),"
              " note TEXT DEFAULT 'none');"
              "CREATE VIEW big_orders AS SELECT * FROM orders;");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop", "--env", "prod"});
  sqlite_rows(folder_.home() / "hidden.db", "CREATE TABLE secrets (a TEXT)");
  // Hidden is registered but gets no allow, so it has no access row. The refusal below must read
  // as if agents had no such connection.
  add({"sqlite://" + (folder_.home() / "hidden.db").string(), "--name", "Hidden"});
  allow(id, "read_only");
  start();

  // The connection is found by name and label together, in any case. The raw string needs the j
  // delimiter because the text itself contains a bracket followed by a quote, which would end a
  // plain one early.
  const Reply listed = call(R"j({"tool":"list_objects","connection":"shop (prod)"})j");
  EXPECT_FALSE(listed.is_error) << listed.text;
  EXPECT_EQ(listed.text,
            "Tables and views on Shop (Prod):\nSchema main\n  view big_orders\n  table customers\n  table orders")
      << listed.text;

  // The filter matches part of a name and ignores case, so CUST keeps customers and drops orders
  // and big_orders.
  const Reply filtered = call(R"({"tool":"list_objects","connection":"Shop","filter":"CUST"})");
  EXPECT_EQ(filtered.text, "Tables and views on Shop (Prod):\nSchema main\n  table customers");
  // The part after the slash names a database. SQLite's own main is accepted in capitals too,
  // while "other" is refused further down. Finding no match is a normal answer and not an error.
  const Reply none = call(R"({"tool":"list_objects","connection":"Shop/MAIN","filter":"zzz"})");
  EXPECT_EQ(none.text, "No tables or views on Shop (Prod) match 'zzz'.");
  EXPECT_FALSE(none.is_error);

  // A connection can be given by its id as well as by its name.
  const Reply customers = call(R"({"tool":"describe_table","connection":)" + quoted(id) + R"(,"table":"customers"})");
  EXPECT_FALSE(customers.is_error) << customers.text;
  EXPECT_TRUE(customers.text.starts_with("Table main.customers on Shop (Prod)\nColumns:\n")) << customers.text;
  EXPECT_NE(customers.text.find("  name TEXT, not null"), std::string::npos) << customers.text;
  EXPECT_NE(customers.text.find("Referenced by:\n  main.orders (customer_id) references (id)"), std::string::npos)
      << customers.text;

  // Here the table has its schema in front and is written in capitals; both must lead to the same
  // orders table.
  const Reply orders = call(R"({"tool":"describe_table","connection":"Shop","table":"main.ORDERS"})");
  EXPECT_NE(orders.text.find("  note TEXT, nullable, default 'none'"), std::string::npos) << orders.text;
  EXPECT_NE(orders.text.find("Foreign keys:\n  (customer_id) references main.customers (id)"), std::string::npos)
      << orders.text;
  const Reply view = call(R"({"tool":"describe_table","connection":"Shop","table":"big_orders"})");
  EXPECT_TRUE(view.text.starts_with("View main.big_orders on Shop (Prod)")) << view.text;

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"tool":"describe_table","connection":"Shop","table":"nope"})",
       "No table named 'nope' on Shop (Prod). Use list_objects."},
      {R"({"tool":"list_objects","connection":"Hidden"})",
       "No connection named 'Hidden' is available to agents. Use list_connections."},
      {R"({"tool":"list_objects","connection":"Shop/other"})",
       "A SQLite file has no other databases to switch to (other was asked for)"},
  };
  for (const auto& [tool, text] : refusals) {
    const Reply refused = call(tool);
    EXPECT_TRUE(refused.is_error) << tool;
    EXPECT_EQ(refused.text, text) << tool;
  }

  // The comparison with the id gives 1 or 0, which keeps an id that differs from run to run out of
  // the expected rows.
  const auto rows = sqlite_rows(state(),
                                "SELECT tool, connection_id = '" + id +
                                    "', connection_name, env, outcome, words, rows, session_id, client, access_kind, "
                                    "approval FROM agent_activity ORDER BY id");
  // The number after the words is what the call found: 3, 1 and 0 objects for the lists, then 2, 3
  // and 3 columns for customers, orders and the view. Failed calls have 0 and the same words the
  // agent was given. The call on Hidden is recorded by name although the agent was told nothing
  // about it.
  const std::vector<std::string> expected = {
      "list_objects|1|Shop|prod|ran||3|e2e-session|E2E|metadata|not_required",
      "list_objects|1|Shop|prod|ran||1|e2e-session|E2E|metadata|not_required",
      "list_objects|1|Shop|prod|ran||0|e2e-session|E2E|metadata|not_required",
      "describe_table|1|Shop|prod|ran||2|e2e-session|E2E|metadata|not_required",
      "describe_table|1|Shop|prod|ran||3|e2e-session|E2E|metadata|not_required",
      "describe_table|1|Shop|prod|ran||3|e2e-session|E2E|metadata|not_required",
      "describe_table|1|Shop|prod|failed|No table named 'nope' on Shop (Prod). Use list_objects.|0|e2e-session|E2E|"
      "metadata|not_required",
      "list_objects|0|Hidden|dev|failed|No connection named 'Hidden' is available to agents. Use list_connections.|0|"
      "e2e-session|E2E|metadata|not_required",
      "list_objects|1|Shop|prod|failed|A SQLite file has no other databases to switch to (other was asked for)|0|"
      "e2e-session|E2E|metadata|not_required",
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(AgentTools, DescribeOnPostgresShowsReferences) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  // The process id in the name keeps runs on one server apart.
  const std::string schema = "agent_e2e_" + std::to_string(::getpid());
  auto psql = [&](const std::string& sql) {
    vesk::test::ProcessOptions options;
    options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
    const auto ran = vesk::test::run_process({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.host, "-p",
                                              std::to_string(pg.port), "-U", pg.user, "-d", pg.database, "-c", sql},
                                             options);
    // A failed set-up shows here with psql's own message, ahead of the checks that would fail
    // because of it.
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  };
  psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
       ".customers (id int PRIMARY KEY, email text UNIQUE NOT NULL); CREATE TABLE " + schema +
       ".orders (id int PRIMARY KEY, customer_id int REFERENCES " + schema + ".customers (id), total numeric(10,2));");
  const std::string url = "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
                          (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  const std::string id = add({url, "--name", "Billing"}, pg.password);
  allow(id, "read_write");
  start();

  // The test database's name ends in "test", so the connection reads as QA.
  const Reply listed = call(R"({"tool":"list_objects","connection":"billing","filter":")" + schema + R"("})");
  EXPECT_FALSE(listed.is_error) << listed.text;
  // The filter is the schema's name, which neither table name contains, so filters look at schemas
  // too. It also keeps whatever else the database holds out of the reply.
  EXPECT_TRUE(listed.text.starts_with("Tables and views on Billing (QA):\nSchema " + schema + "\n  table customers"))
      << listed.text;

  const Reply customers =
      call(R"({"tool":"describe_table","connection":"Billing","table":")" + schema + R"(.customers"})");
  EXPECT_FALSE(customers.is_error) << customers.text;
  // The columns were declared as int and come back as integer, the server's own name for the type.
  // The 1 after "primary key" is the column's place in the key.
  EXPECT_TRUE(customers.text.starts_with("Table " + schema + ".customers on Billing (QA)\nColumns:\n  id integer, "
                                         "primary key 1, not null\n  email text, not null\nIndexes:\n"))
      << customers.text;
  // The foreign key was declared on orders, so this shows that describing a table also finds the
  // keys that point at it.
  EXPECT_NE(customers.text.find("Referenced by:\n  " + schema + ".orders (customer_id) references (id)"),
            std::string::npos)
      << customers.text;
  // Reached even when a check above has failed, since those are EXPECTs, so the schema does not
  // stay on the server.
  psql("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
