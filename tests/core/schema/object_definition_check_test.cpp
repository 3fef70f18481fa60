// The check of a typed object definition against the object it is meant for.

#include "core/schema/objects/object_definition_check.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

// The identity is always empty here, so a routine's arguments can be known only from the text of a
// stored definition.
ObjectRef object(ObjectKind kind, std::string schema, std::string name, std::optional<TableRef> owner = std::nullopt) {
  return ObjectRef{kind, std::move(schema), std::move(name), "", std::move(owner)};
}

TEST(CheckObjectDefinition, KeepsTheObjectsIdentity) {
  const auto view = object(ObjectKind::View, "public", "v");
  const auto sequence = object(ObjectKind::Sequence, "public", "s");
  const auto trigger = object(ObjectKind::Trigger, "public", "t", TableRef{"public", "orders"});
  const auto function = object(ObjectKind::Function, "public", "f");
  // The arguments "a integer" in this text are what a new definition of f is compared with.
  const ObjectEntry stored{function, "CREATE FUNCTION public.f(a integer) RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql"};
  const auto mview = object(ObjectKind::MaterializedView, "public", "m");
  // Most rows need only the first three members; existing and dialect are spelled out where the
  // answer depends on them.
  struct Case {
    ObjectRef object;
    std::string definition;
    const char* refusal;  // null: accepted
    // True passes the stored function as the current object. When false, the check has nothing to
    // compare arguments with.
    bool existing = false;
    SqlDialect dialect = SqlDialect::Postgres;
  };
  // A name without a schema counts as being in the object's own schema, so v passes for public.v
  // and other.v does not. For a stored routine, argument names count as well as types: x integer
  // is refused for a integer. Comments, spacing and the return type do not count. With nothing
  // stored, f(a integer, b text) is accepted. In the MySQL trigger rows, a bare orders means
  // db.orders and so misses the owner other.orders; writing other.orders fixes the owner but puts
  // the trigger in other, not db.
  const Case cases[] = {
      {view, "CREATE VIEW v AS SELECT 1; DROP TABLE t", "An object definition must contain one complete CREATE or ALTER statement"},
      {view, "create or replace view public.v as select 1", nullptr},
      {view, "create view V as select 1", "The definition must keep the selected object's schema and name"},
      {view, "create view \"V\" as select 1", "The definition must keep the selected object's schema and name"},
      {view, "create view other.v as select 1", "The definition must keep the selected object's schema and name"},
      {view, "CREATE TABLE v (a int)", "Use a VIEW definition"},
      {view, "ALTER VIEW v RENAME TO w", "Use CREATE for this object (ALTER is supported for existing sequences)"},
      {view, "CREATE VIEW", "The object name is missing"},
      {mview, "CREATE MATERIALIZED VIEW m AS SELECT 1", nullptr},
      {mview, "CREATE TABLE m (a int)", "Use a MATERIALIZED VIEW definition"},
      {sequence, "ALTER SEQUENCE s RESTART", nullptr},
      {sequence, "/* note */ alter sequence \"s\" restart", nullptr},
      {trigger, "CREATE TRIGGER t AFTER INSERT ON other FOR EACH ROW EXECUTE FUNCTION f()",
       "The trigger must keep its owning table"},
      {trigger, "CREATE TRIGGER t AFTER INSERT FOR EACH ROW", "A trigger must name its owning table"},
      {trigger, "CREATE TRIGGER t AFTER INSERT ON", "A trigger needs its owning table"},
      {trigger, "CREATE TRIGGER t AFTER INSERT ON public.orders FOR EACH ROW EXECUTE FUNCTION f()", nullptr},
      {function, "CREATE OR REPLACE FUNCTION public.f(a integer, b text) RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql",
       "Keep the routine arguments unchanged. Create a separate object to change its signature.", true},
      {function, "CREATE FUNCTION f(x integer) RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql",
       "Keep the routine arguments unchanged. Create a separate object to change its signature.", true},
      {function, "CREATE FUNCTION f( a /* same */ integer ) RETURNS bigint AS $$ SELECT 2 $$ LANGUAGE sql", nullptr, true},
      {function, "CREATE FUNCTION f(a integer, b text) RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql", nullptr},
      // On MySQL a trigger lives in its table's database.
      {object(ObjectKind::Trigger, "db", "t", TableRef{"other", "orders"}),
       "CREATE TRIGGER t BEFORE INSERT ON orders FOR EACH ROW SET @x = 1", "The trigger must keep its owning table",
       false, SqlDialect::MySql},
      {object(ObjectKind::Trigger, "db", "t", TableRef{"other", "orders"}),
       "CREATE TRIGGER t BEFORE INSERT ON other.orders FOR EACH ROW SET @x = 1",
       "The definition must keep the selected object's schema and name", false, SqlDialect::MySql},
      {object(ObjectKind::Trigger, "db", "t", TableRef{"db", "orders"}),
       "CREATE TRIGGER t BEFORE INSERT ON orders FOR EACH ROW SET @x = 1", nullptr, false, SqlDialect::MySql},
      {object(ObjectKind::Procedure, "db", "p"), "CREATE PROCEDURE p() BEGIN SELECT 'it\\'s'; END", nullptr, false,
       SqlDialect::MySql},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    // The same function entry serves every row marked as existing, so only function rows may set
    // that flag.
    const std::optional<ObjectEntry> current = c.existing ? std::optional<ObjectEntry>(stored) : std::nullopt;
    // The dialect decides how the text is split and read. In the last row the backslash keeps the
    // quote in 'it\'s' from ending the string, and the semicolon before END does not start a
    // second statement.
    auto result = check_object_definition(c.dialect, c.object, c.definition, current);
    if (!c.refusal) {
      EXPECT_TRUE(result) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result);
    // The comparison takes in the whole error, so a refusal must be of kind Other and carry no
    // hint or detail.
    EXPECT_EQ(result.error(), VeskError(ErrorKind::Other, c.refusal));
  }
}

}  // namespace
}  // namespace vesk::core
