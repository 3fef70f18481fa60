// New-object drafts: the starting SQL per kind and engine, and the checks
// of typed names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/designer/object_drafts.h"

namespace vesk::engine {
namespace {

using core::EngineKind;
using core::ObjectKind;

TEST(ObjectTemplatesTest, StartingDefinitionPerKindAndEngine) {
  struct Case {
    ObjectKind kind;
    EngineKind engine;
    std::string sql;
  };
  // Q, N and O stand for the qualified name, the bare name and the owning table, so the expected
  // text shows which one each template uses. A Postgres trigger takes N, because Postgres puts a
  // trigger in its table's schema and accepts no schema in its name. The other triggers take Q.
  const std::string q = "Q";  // the qualified name
  const Case cases[] = {
      {ObjectKind::View, EngineKind::Sqlite, "CREATE VIEW Q AS\nSELECT 1 AS id;"},
      {ObjectKind::Trigger, EngineKind::Postgres,
       "CREATE TRIGGER N AFTER UPDATE ON O\nFOR EACH ROW EXECUTE FUNCTION record_change();"},
      {ObjectKind::Trigger, EngineKind::MySql, "CREATE TRIGGER Q AFTER UPDATE ON O\nFOR EACH ROW SET @vesk_row_id = NEW.id;"},
      {ObjectKind::Trigger, EngineKind::Sqlite, "CREATE TRIGGER Q AFTER UPDATE ON O BEGIN SELECT 1; END;"},
      {ObjectKind::Function, EngineKind::Postgres,
       "CREATE FUNCTION Q(value integer) RETURNS integer\nLANGUAGE SQL AS $$ SELECT value * 2 $$;"},
      {ObjectKind::Function, EngineKind::Sqlite, "CREATE FUNCTION Q(value INT) RETURNS INT DETERMINISTIC RETURN value * 2;"},
      {ObjectKind::Procedure, EngineKind::Postgres, "CREATE PROCEDURE Q() LANGUAGE SQL AS $$ SELECT 1 $$;"},
      {ObjectKind::Procedure, EngineKind::MySql, "CREATE PROCEDURE Q() BEGIN SELECT 1; END;"},
      {ObjectKind::Sequence, EngineKind::MySql, "CREATE SEQUENCE Q START WITH 1 INCREMENT BY 1;"},
  };
  for (const Case& c : cases) {
    // An owner is passed for every kind, though only the trigger texts contain it.
    auto sql = new_object_template(c.kind, c.engine, q, "N", std::string_view("O"));
    ASSERT_TRUE(sql) << sql.error().message;
    EXPECT_EQ(*sql, c.sql);
  }
  // Without an owner a trigger is refused, as its ON clause would have no table to name.
  auto no_owner = new_object_template(ObjectKind::Trigger, EngineKind::Postgres, q, "N", std::nullopt);
  ASSERT_FALSE(no_owner);
  EXPECT_EQ(no_owner.error().message, "Enter the trigger's owning table");
  // The refusal comes from the kind: Postgres does have materialized views and is still refused.
  auto materialized = new_object_template(ObjectKind::MaterializedView, EngineKind::Postgres, q, "N", std::nullopt);
  ASSERT_FALSE(materialized);
  EXPECT_EQ(materialized.error().kind, core::ErrorKind::Other);
  EXPECT_EQ(materialized.error().message,
            "Materialized views can be inspected here. Replacing them requires reviewing their data and indexes in a "
            "SQL tab.");
}

TEST(ObjectTemplatesTest, NamesAreTrimmedAndControlCharactersRefused) {
  // The bytes C2 A0 are a no-break space in UTF-8, trimmed like an ordinary blank. The tab at the
  // end goes too, so trimming comes before the check that refuses a tab inside a name.
  EXPECT_EQ(check_object_name_text("The object name", " \xC2\xA0orders\t"), "orders");
  // Besides the tab, these hold DEL and U+0085, a control character that takes two bytes in UTF-8.
  // The literals are split because a hex escape runs on through the letters d and e that follow
  // it.
  for (const char* bad : {"or\tders", "or\x7F" "ders", "or\xC2\x85" "ders"}) {
    auto checked = check_object_name_text("The schema", bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "The schema cannot contain control characters");
    EXPECT_EQ(checked.error().kind, core::ErrorKind::Other);
  }
  // Other characters of two bytes pass unchanged, so a byte above 7F alone is no reason to refuse.
  EXPECT_EQ(check_object_name_text("The schema", "caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace vesk::engine
