#include "engine/runs/mask_secrets.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using core::EngineKind;

struct MaskCase {
  std::string_view sql;
  std::string_view masked;
  EngineKind engine = EngineKind::Postgres;
};

TEST(MaskSecretsTest, SecretLiteralsAndOnlyThem) {
  const MaskCase cases[] = {
      // Password clauses of both dialects.
      {"CREATE USER a IDENTIFIED BY 'one', b IDENTIFIED BY 'two'", "CREATE USER a IDENTIFIED BY '***', b IDENTIFIED BY '***'",
       EngineKind::MySql},
      {"ALTER USER a IDENTIFIED BY 'new' REPLACE 'old'", "ALTER USER a IDENTIFIED BY '***' REPLACE '***'",
       EngineKind::MySql},
      {"CREATE USER a IDENTIFIED WITH mysql_native_password BY 's'",
       "CREATE USER a IDENTIFIED WITH mysql_native_password BY '***'", EngineKind::MySql},
      {"SET PASSWORD FOR 'app'@'%' = 'pw'", "SET PASSWORD FOR 'app'@'%' = '***'", EngineKind::MySql},
      {"SET PASSWORD = PASSWORD('pw')", "SET PASSWORD = PASSWORD('***')", EngineKind::MySql},
      {"ALTER ROLE r WITH ENCRYPTED PASSWORD 'pw'", "ALTER ROLE r WITH ENCRYPTED PASSWORD '***'"},
      {"ALTER ROLE r PASSWORD NULL", "ALTER ROLE r PASSWORD NULL"},
      {"ALTER ROLE r PASSWORD E'it''s'", "ALTER ROLE r PASSWORD '***'"},
      // Secrets inside literals wherever they stand.
      {"SELECT 'password = 1'", "SELECT '***'"},
      {"SELECT 'my password'", "SELECT 'my password'"},
      {"SELECT dblink('host=h password=pw', 'q')", "SELECT dblink('***', 'q')"},
      {"SELECT 'postgres://u:pw@host/db'", "SELECT '***'"},
      {"SELECT 'postgres://host/db'", "SELECT 'postgres://host/db'"},
      {"SELECT 'postgres://host/a:b@c'", "SELECT 'postgres://host/a:b@c'"},
      {"SELECT 'postgres://host?u=a:b@c'", "SELECT 'postgres://host?u=a:b@c'"},
      // Option and key names that name a secret, quoted or not, and the
      // replication credentials.
      {"CHANGE MASTER TO MASTER_HOST='h', MASTER_USER='u', MASTER_PASSWORD='pw'",
       "CHANGE MASTER TO MASTER_HOST='h', MASTER_USER='u', MASTER_PASSWORD='***'", EngineKind::MySql},
      {"CREATE SERVER s FOREIGN DATA WRAPPER w OPTIONS (host 'h', \"password\" 'pw')",
       "CREATE SERVER s FOREIGN DATA WRAPPER w OPTIONS (host 'h', \"password\" '***')"},
      {"CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', \"Password\" 'pw')",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', \"Password\" '***')"},
      {"ALTER SERVER s OPTIONS (SET client_secret 'cs', passwd 'pw')",
       "ALTER SERVER s OPTIONS (SET client_secret '***', passwd '***')"},
      {"INSERT INTO t (`db_password`) VALUES ('x')", "INSERT INTO t (`db_password`) VALUES ('x')", EngineKind::MySql},
      {"SELECT `api_secret` = 'x'", "SELECT `api_secret` = '***'", EngineKind::MySql},
      {"SELECT '{\"user\": \"u\", \"password\": \"pw\"}'::jsonb", "SELECT '***'::jsonb"},
      {"SELECT '{\"clientSecret\" : \"s\"}'", "SELECT '***'"},
      {"SELECT '{\"passwords_rotated\": 3}'", "SELECT '{\"passwords_rotated\": 3}'"},
      {"SELECT 'host=h passwd=pw'", "SELECT '***'"},
      // A key literal that names a secret, for the literal after it, and a
      // literal that continues a masked one.
      {"SELECT jsonb_build_object('user', 'u', 'password', 'x')",
       "SELECT jsonb_build_object('user', 'u', 'password', '***')"},
      {"SELECT set_config('my.password', 'x', false)", "SELECT set_config('my.password', '***', false)"},
      {"SELECT JSON_OBJECT(\"password\", \"x\")", "SELECT JSON_OBJECT(\"password\", '***')", EngineKind::MySql},
      {"INSERT INTO t VALUES ('Reset your password', 'x')", "INSERT INTO t VALUES ('Reset your password', 'x')"},
      {"CREATE ROLE r PASSWORD 'S3cr'\n'etNl2'", "CREATE ROLE r PASSWORD '***'\n'***'"},
      {"CREATE USER u IDENTIFIED BY 'S3cr' 'etCat'", "CREATE USER u IDENTIFIED BY '***' '***'", EngineKind::MySql},
      {"SELECT '{\"password\": \"x\"}', 'next'", "SELECT '***', 'next'"},
      {"SELECT '{password: x}'", "SELECT '***'"},
      // A statement end disarms.
      {"ALTER ROLE r PASSWORD; SELECT 'x'", "ALTER ROLE r PASSWORD; SELECT 'x'"},
      // No literal: byte for byte, comments and spacing kept.
      {"SELECT  1 -- password 'x'\n/* c */ FROM t", "SELECT  1 -- password 'x'\n/* c */ FROM t"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(mask_secrets_in_sql(c.sql, c.engine), c.masked) << c.sql;
}

}  // namespace
}  // namespace vesk::engine
