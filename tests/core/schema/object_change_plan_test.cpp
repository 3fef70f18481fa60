// Object change plans per engine: the statements that will run, the view
// checks after them, the warnings, and the refusals.

#include "core/schema/objects/object_change_plan.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

constexpr auto PG = SqlDialect::Postgres;
constexpr auto MY = SqlDialect::MySql;
constexpr auto LITE = SqlDialect::Sqlite;

// The identity is a function's argument list, such as "a integer", and the owner is the table a
// trigger belongs to. Other kinds leave both at their defaults.
ObjectRef ref(ObjectKind kind, std::string schema, std::string name, std::string identity = "",
              std::optional<TableRef> owner = std::nullopt) {
  return ObjectRef{kind, std::move(schema), std::move(name), std::move(identity), std::move(owner)};
}

ObjectEntry entry(ObjectRef object, std::string definition, std::vector<std::string> dependents = {}) {
  // Dependents are the fourth member; the third and fifth stay empty because no case here needs
  // them.
  return ObjectEntry{std::move(object), std::move(definition), {}, std::move(dependents), {}};
}

ObjectList pg_list() {
  ObjectList list;
  // Dependents are given by hand, not worked out from the definitions: w selects from v, but only
  // base lists w as a dependent. So w can be dropped in the cases below, while dropping base is
  // refused. The materialized view m is there to show that it gets no check query.
  list.objects = {entry(ref(ObjectKind::View, "public", "v"), "CREATE VIEW public.v AS SELECT 1"),
                  entry(ref(ObjectKind::View, "public", "w"), "CREATE VIEW public.w AS SELECT * FROM v",
                        {}),
                  entry(ref(ObjectKind::View, "public", "base"), "CREATE VIEW public.base AS SELECT 1",
                        {"view public.w"}),
                  entry(ref(ObjectKind::MaterializedView, "public", "m"), "CREATE MATERIALIZED VIEW m AS SELECT 1"),
                  entry(ref(ObjectKind::Function, "public", "f", "a integer"),
                        "CREATE FUNCTION public.f(a integer) RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql"),
                  entry(ref(ObjectKind::Trigger, "public", "t", "", TableRef{"public", "orders"}),
                        "CREATE TRIGGER t AFTER INSERT ON public.orders FOR EACH ROW EXECUTE FUNCTION f()"),
                  entry(ref(ObjectKind::Sequence, "public", "s"), "CREATE SEQUENCE public.s")};
  // Each plan made from this list must repeat this note as its only warning.
  list.dependency_note = "Dependencies come from pg_depend.";
  // This view stands among the failures and not among the objects, so its definition is not known
  // to the planner.
  list.failed = {ObjectFailure{ref(ObjectKind::View, "public", "hidden"), VeskError::other("unreadable")}};
  return list;
}

// Plain views only, in the order the list gives them. A view added to pg_list() needs a line here
// too, and some cases pick entries by index.
const std::vector<std::string> kPgViewChecks{"SELECT * FROM \"public\".\"v\" LIMIT 0",
                                             "SELECT * FROM \"public\".\"w\" LIMIT 0",
                                             "SELECT * FROM \"public\".\"base\" LIMIT 0"};

// Builds an expected script with the change first and the checks after it, as a check run earlier
// would test the old state.
std::vector<std::string> then_checks(std::vector<std::string> statements, std::vector<std::string> checks = kPgViewChecks) {
  statements.insert(statements.end(), checks.begin(), checks.end());
  return statements;
}

TEST(PlanObjectChange, PostgreSqlReplacesInPlaceAndChecksEveryView) {
  struct Case {
    const char* label;
    ObjectChange change;
    std::vector<std::string> statements;
  };
  // Editing a listed view adds OR REPLACE, unless the text already has it in any case. A view that
  // is not listed, or only listed as failed, keeps its plain CREATE, so PostgreSQL reports an
  // error if the name is taken instead of overwriting it. Its check query is added at the end.
  // Dropping w leaves out w's own check, which would fail on the missing view. Dropping f needs
  // its argument types to pick the overload, and dropping t needs its table.
  const Case cases[] = {
      {"edit a view", {ref(ObjectKind::View, "public", "v"), "CREATE VIEW public.v AS SELECT 1"},
       then_checks({"CREATE OR REPLACE VIEW public.v AS SELECT 1"})},
      {"already OR REPLACE", {ref(ObjectKind::View, "public", "v"), "create or replace view v as select 2"},
       then_checks({"create or replace view v as select 2"})},
      {"a new view", {ref(ObjectKind::View, "public", "n"), "CREATE VIEW n AS SELECT 1"},
       then_checks({"CREATE VIEW n AS SELECT 1"},
                   {kPgViewChecks[0], kPgViewChecks[1], kPgViewChecks[2], "SELECT * FROM \"public\".\"n\" LIMIT 0"})},
      {"listed as failed counts as new", {ref(ObjectKind::View, "public", "hidden"), "CREATE VIEW hidden AS SELECT 1"},
       then_checks({"CREATE VIEW hidden AS SELECT 1"},
                   {kPgViewChecks[0], kPgViewChecks[1], kPgViewChecks[2],
                    "SELECT * FROM \"public\".\"hidden\" LIMIT 0"})},
      {"drop a function", {ref(ObjectKind::Function, "public", "f", "a integer"), std::nullopt},
       then_checks({"DROP FUNCTION \"public\".\"f\"(a integer)"})},
      {"drop a trigger", {ref(ObjectKind::Trigger, "public", "t", "", TableRef{"public", "orders"}), std::nullopt},
       then_checks({"DROP TRIGGER \"t\" ON \"public\".\"orders\""})},
      {"drop a view", {ref(ObjectKind::View, "public", "w"), std::nullopt},
       {"DROP VIEW \"public\".\"w\"", kPgViewChecks[0], kPgViewChecks[2]}},
      {"alter a sequence", {ref(ObjectKind::Sequence, "public", "s"), "alter sequence s restart"},
       then_checks({"alter sequence s restart"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case gets its own pg_list(), so none can affect the next.
    auto plan = plan_object_change_in(PG, pg_list(), c.change);
    ASSERT_TRUE(plan) << debug_string(plan.error());
    EXPECT_EQ(plan->statements, c.statements);
    EXPECT_TRUE(plan->atomic);
    // A change without a definition is a drop, and that alone makes a plan destructive.
    EXPECT_EQ(plan->destructive, !c.change.definition);
    EXPECT_EQ(plan->warnings, std::vector<std::string>{"Dependencies come from pg_depend."});
    // The plan carries the request with it, so it can later be applied without the original
    // change.
    EXPECT_EQ(plan->object, c.change.object);
    EXPECT_EQ(plan->definition, c.change.definition);
  }
}

TEST(PlanObjectChange, MySqlRecreatesRoutinesAndWarnsOfImplicitCommits) {
  ObjectList list;
  list.objects = {entry(ref(ObjectKind::Procedure, "db", "p"), "CREATE PROCEDURE p() BEGIN SELECT 1; END"),
                  entry(ref(ObjectKind::View, "db", "v"), "CREATE VIEW v AS SELECT 1")};
  const std::string body = "CREATE PROCEDURE p() BEGIN SELECT 2; END";
  // A MySQL procedure has no OR REPLACE, so an edit becomes a drop followed by the typed text. The
  // list also holds view v, but no check query is expected for it: those are absent from both
  // MySQL plans in this test.
  auto plan = plan_object_change_in(MY, list, {ref(ObjectKind::Procedure, "db", "p"), body});
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_EQ(plan->statements, (std::vector<std::string>{"DROP PROCEDURE `db`.`p`", body}));
  EXPECT_EQ(plan->warnings, std::vector<std::string>{
                                "MySQL/MariaDB DDL commits implicitly. Earlier steps may remain applied if a later step "
                                "fails. The original definition is retained in this draft."});
  // Each DDL statement commits on its own, so no transaction could undo the drop if the create
  // failed.
  EXPECT_FALSE(plan->atomic);
  // The original entry has to travel with the plan, since after a successful drop and a failed
  // create the server no longer has that definition. The warning above promises this.
  ASSERT_TRUE(plan->current);

  // Views can be replaced in place on MySQL, so a single statement is enough and the view is never
  // missing in between.
  auto view = plan_object_change_in(MY, list, {ref(ObjectKind::View, "db", "v"), "CREATE VIEW v AS SELECT 3"});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->statements, std::vector<std::string>{"CREATE OR REPLACE VIEW v AS SELECT 3"});
}

TEST(PlanObjectChange, SqliteRecreatesAViewWithItsTriggers) {
  ObjectList list;
  // The owner main.v is what ties this trigger to the view being edited.
  const auto trigger = ref(ObjectKind::Trigger, "main", "v_insert", "", TableRef{"main", "v"});
  list.objects = {entry(ref(ObjectKind::View, "main", "v"), "CREATE VIEW v AS SELECT 1 AS a"),
                  entry(trigger, "CREATE TRIGGER v_insert INSTEAD OF INSERT ON v BEGIN SELECT 1; END")};
  auto plan = plan_object_change_in(LITE, list, {ref(ObjectKind::View, "main", "v"), "CREATE VIEW v AS SELECT 2 AS a"});
  ASSERT_TRUE(plan) << debug_string(plan.error());
  // SQLite drops a view's triggers along with the view, so each must be created again from its
  // listed definition. That has to come after the new CREATE VIEW, because a trigger needs its
  // view to exist, and the check query comes last.
  EXPECT_EQ(plan->statements,
            (std::vector<std::string>{"DROP VIEW \"main\".\"v\"", "CREATE VIEW v AS SELECT 2 AS a",
                                      "CREATE TRIGGER v_insert INSTEAD OF INSERT ON v BEGIN SELECT 1; END",
                                      "SELECT * FROM \"main\".\"v\" LIMIT 0"}));
  // SQLite can roll back DDL, so unlike the MySQL plan a failure halfway leaves the old view and
  // trigger in place.
  EXPECT_TRUE(plan->atomic);
  // No dependency_note was set on this list, so there is nothing to warn of.
  EXPECT_TRUE(plan->warnings.empty());
}

TEST(PlanObjectChange, Refusals) {
  ObjectList mysql_list;
  // The list names what the server can hold, and SEQUENCE is not among it, so the first case below
  // is refused because of this server and not because of the dialect.
  mysql_list.capabilities = {"VIEW", "PROCEDURE"};
  struct Case {
    SqlDialect dialect;
    ObjectList list;
    ObjectChange change;
    VeskError error;
  };
  // Whole errors are compared, so a missing detail or hint fails too: dropping base must name view
  // public.w as the detail. Dropping a view that is not listed is refused, whereas defining one
  // that is not listed creates it. An existing sequence may not be given a CREATE, since its
  // counter would be lost, and text that names public.x cannot be used to edit public.v.
  const Case cases[] = {
      {MY, mysql_list, {ref(ObjectKind::Sequence, "db", "s"), "CREATE SEQUENCE s"},
       VeskError::other("This MySQL server uses AUTO_INCREMENT columns instead of sequence objects")},
      {PG, pg_list(), {ref(ObjectKind::MaterializedView, "public", "m"), std::nullopt},
       VeskError::other("Materialized views can be inspected here. Replacing them requires reviewing their data and "
                        "indexes in a SQL tab.")},
      {LITE, ObjectList{}, {ref(ObjectKind::Function, "main", "f"), "CREATE FUNCTION f()"},
       VeskError::other("SQLite has no stored routines or standalone sequences. INTEGER PRIMARY KEY supplies "
                        "generated identifiers.")},
      {PG, pg_list(), {ref(ObjectKind::View, "public", "gone"), std::nullopt},
       VeskError::other("This object no longer exists")},
      {PG, pg_list(), {ref(ObjectKind::View, "public", "base"), std::nullopt},
       VeskError::other("Other objects depend on this definition")
           .with_detail("view public.w")
           .with_hint("Change those dependencies first. No CASCADE is added.")},
      {PG, pg_list(), {ref(ObjectKind::Sequence, "public", "s"), "CREATE SEQUENCE s"},
       VeskError::other("Use ALTER SEQUENCE to preserve its current counter. CREATE would replace its state.")},
      {PG, pg_list(), {ref(ObjectKind::Sequence, "public", "s"), "-- first\nALTER SEQUENCE s RESTART"},
       VeskError::other("Use ALTER SEQUENCE to preserve its current counter. CREATE would replace its state.")},
      {PG, pg_list(), {ref(ObjectKind::View, "public", "v"), "CREATE VIEW public.x AS SELECT 1"},
       VeskError::other("The definition must keep the selected object's schema and name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    auto plan = plan_object_change_in(c.dialect, c.list, c.change);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
  // Asks for the drop statement directly, with no list and no owner. PostgreSQL's DROP TRIGGER has
  // to say ON a table, so there is no statement to build without one.
  auto trigger = object_drop_statement(PG, ref(ObjectKind::Trigger, "public", "t"));
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error(), VeskError::other("A PostgreSQL trigger needs its owning table"));
}

TEST(WithOrReplace, InsertsAfterTheFirstWord) {
  EXPECT_EQ(with_or_replace("create view v as select 1", PG), "create OR REPLACE view v as select 1");
  // The words go right after CREATE, so a leading comment stays in front and the line break that
  // followed CREATE now follows REPLACE.
  EXPECT_EQ(with_or_replace("/* c */ CREATE\nVIEW v", PG), "/* c */ CREATE OR REPLACE\nVIEW v");
  // A comment between CREATE and "or replace" is skipped when looking for it, and lower case
  // counts, so the text comes back unchanged instead of getting the words twice.
  EXPECT_EQ(with_or_replace("CREATE /* x */ or replace VIEW v", MY), "CREATE /* x */ or replace VIEW v");
}

}  // namespace
}  // namespace vesk::core
