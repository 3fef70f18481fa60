// Which reviewed statements MariaDB's apply sends inside one compound
// statement: only kinds a compound statement can run, in texts that cannot
// end it early, hide what follows, or read differently by the session's
// sql_mode. The rest go one statement at a time.

#include "core/engines/mysql/mysql_schema_apply.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

TEST(MariaDbCompoundApply, CarriesOnlyTextsThatStayWhole) {
  struct Case {
    const char* statement;
    bool carried;
  };
  const Case cases[] = {
      {"ALTER TABLE `s`.`t` ADD COLUMN `a` int", true},
      {"alter table `t` drop column `a`", true},
      {"CREATE UNIQUE INDEX `i` ON `s`.`t` (`a`, `b`)", true},
      {"CREATE INDEX `i` ON `t` (`a`)", true},
      {"  DROP\n\tINDEX `i` ON `t`", true},
      {"DROP TABLE `s`.`t`", true},
      {"CREATE TABLE `s`.`n` (\n  `id` int NOT NULL,\n  PRIMARY KEY (`id`)\n)", true},
      {"RENAME TABLE `a` TO `b`", true},
      {"ALTER TABLE `t` ADD COLUMN `a` varchar(9) DEFAULT 'it''s'", true},
      {"ALTER TABLE `t` ADD COLUMN `it``s` int COMMENT \"say \"\"hi\"\"\"", true},
      // Kinds a compound statement cannot run, or the plans do not make.
      {"CREATE TRIGGER `g` BEFORE INSERT ON `t` FOR EACH ROW SET NEW.a = 1", false},
      {"CREATE PROCEDURE `p`() SELECT 1", false},
      {"CREATE EVENT `e` ON SCHEDULE EVERY 1 DAY DO SELECT 1", false},
      {"LOCK TABLES `t` WRITE", false},
      {"SET @a = 1", false},
      {"CREATE OR REPLACE TABLE `t` (a int)", false},
      {"ALTERTABLE `t` ADD COLUMN a int", false},
      {"", false},
      // Texts that would end the statement early or swallow what follows.
      {"ALTER TABLE `t` ADD COLUMN a int; DROP TABLE `u`", false},
      {"ALTER TABLE `t` ADD COLUMN `a;b` int", false},
      {"ALTER TABLE `t` ADD COLUMN a int -- the note", false},
      {"ALTER TABLE `t` ADD COLUMN a int # the note", false},
      {"ALTER TABLE `t` /*!100000 ADD COLUMN a int */", false},
      {"ALTER TABLE `t` COMMENT 'it\\'s'", false},
      {"ALTER TABLE `t` COMMENT 'open", false},
      {"ALTER TABLE `t` COMMENT \"open", false},
      {"ALTER TABLE `t` ADD COLUMN `open int", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mariadb_compound_carries(c.statement), c.carried) << c.statement;
  }
  EXPECT_FALSE(mariadb_compound_carries(std::string_view("ALTER TABLE `t` COMMENT 'a\0b'", 29)));
}

}  // namespace
}  // namespace vesk::core
