// The MySQL object workspace list on MariaDB: views, sequences, triggers and
// routines with their definitions and references, and a routine whose
// definition the account may not see.

#include "core/engines/mysql/mysql_objects.h"

#include <gtest/gtest.h>

#include <functional>

#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

using MySqlObjectsTest = test_mysql::MySqlDatabaseTest;

// The view, the trigger, the sequence and both routines are created first and read back as the
// owner, then a second account lists the same database, so the two listings differ only by what
// the grants let it see.
TEST_F(MySqlObjectsTest, ObjectsWithDefinitionsAndAHiddenRoutineAsAFailure) {
  // A database beside this one holds a table named like the procedure's
  // column: a bare name never reaches into another database.
  const std::string beside = database_ + "_b";
  // The drop sits in a destructor so that it also runs when a failed ASSERT returns from the test
  // early.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } drop_beside{[this, beside] { admin({"DROP DATABASE IF EXISTS `" + beside + "`"}); }};
  admin({"DROP DATABASE IF EXISTS `" + beside + "`", "CREATE DATABASE `" + beside + "`",
         "CREATE TABLE `" + beside + "`.a (a INT)"});
  // ot comes first because the view and the trigger are created on it. op reads ov and never ot
  // directly, which is what its dependency list is checked for below.
  exec({"CREATE TABLE ot (a INT)", "CREATE VIEW ov AS SELECT a FROM ot", "CREATE SEQUENCE os",
        "CREATE TRIGGER otr BEFORE INSERT ON ot FOR EACH ROW SET NEW.a = NEW.a",
        "CREATE PROCEDURE op() SELECT a FROM ov", "CREATE FUNCTION ofn() RETURNS INT RETURN 1"});
  auto listed = run(engine().list_objects());
  ASSERT_TRUE(listed) << debug_string(listed.error());
  EXPECT_EQ(listed->capabilities,
            (std::vector<std::string>{"VIEW", "TRIGGER", "FUNCTION", "PROCEDURE", "SEQUENCE"}));
  std::vector<std::pair<ObjectKind, std::string>> mine;
  const ObjectEntry* procedure = nullptr;
  for (const auto& entry : listed->objects) {
    // Whatever else the server holds is skipped, so the exact comparison below does not depend on
    // it.
    if (entry.object.schema != database_) continue;
    mine.emplace_back(entry.object.kind, entry.object.name);
    // The pointer stays good because listed is neither changed nor moved while procedure is in
    // use.
    if (entry.object.name == "op") procedure = &entry;
    if (entry.object.kind == ObjectKind::Trigger) {
      EXPECT_EQ(entry.object.owner, (TableRef{database_, "ot"}));
    }
  }
  // The order counts too: the vectors are compared element by element, and the table ot must not
  // appear among the objects.
  EXPECT_EQ(mine, (std::vector<std::pair<ObjectKind, std::string>>{{ObjectKind::Sequence, "os"},
                                                                   {ObjectKind::View, "ov"},
                                                                   {ObjectKind::Trigger, "otr"},
                                                                   {ObjectKind::Function, "ofn"},
                                                                   {ObjectKind::Procedure, "op"}}));
  ASSERT_NE(procedure, nullptr);
  EXPECT_NE(procedure->definition.find("PROCEDURE `op`"), std::string::npos);
  // A single entry is expected: had the column a in op's body been matched to the table a in the
  // other database, a second one would stand here.
  EXPECT_EQ(procedure->dependencies, std::vector<std::string>{database_ + ".ov"});

  // A second account that may run the procedure but not read it.
  const std::string user = database_ + "_u";
  // EXECUTE alone shows that op exists but keeps its body back. SELECT and SHOW VIEW leave ov
  // fully readable, and no grant names ofn, so op is the one expected failure.
  admin({"DROP USER IF EXISTS '" + user + "'@'%'", "CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw'",
         "GRANT SELECT, SHOW VIEW ON `" + database_ + "`.* TO '" + user + "'@'%'",
         "GRANT EXECUTE ON PROCEDURE `" + database_ + "`.op TO '" + user + "'@'%'"});
  ConnectionSpec limited = spec();
  limited.user = user;
  auto other = run(open_mysql_connection(limited, std::string("pw")));
  ASSERT_TRUE(other) << debug_string(other.error());
  auto seen = run((*other)->list_objects());
  run((*other)->close_pool());
  // The account goes before the listing is checked, so a failed assertion below does not leave it
  // on the server.
  admin({"DROP USER '" + user + "'@'%'"});
  ASSERT_TRUE(seen) << debug_string(seen.error());
  ASSERT_EQ(seen->failed.size(), 1u);
  EXPECT_EQ(seen->failed[0].object, (ObjectRef{ObjectKind::Procedure, database_, "op", "", std::nullopt}));
  EXPECT_EQ(seen->failed[0].error.message, "This routine definition is unavailable. Check SHOW_ROUTINE privileges.");
  bool view_listed = false;
  // One unreadable routine must not cost the rest of the listing.
  for (const auto& entry : seen->objects) view_listed |= entry.object.name == "ov";
  EXPECT_TRUE(view_listed);
}

}  // namespace
}  // namespace vesk::core
