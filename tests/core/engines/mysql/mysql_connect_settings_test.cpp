// Connect options of a MySQL connection from its settings.

#include "core/engines/mysql/mysql_connect_settings.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

// The port, TLS mode, database and time zone are left unset, so the first test sees what the
// builder fills in: 3306 and Preferred.
ConnectionSpec base_spec() {
  ConnectionSpec spec;
  spec.engine = EngineKind::MySql;
  spec.host = "db.example";
  spec.user = "app";
  return spec;
}

TEST(MySqlConnectSettings, DefaultsAndTheOwnersValues) {
  // Blank text counts as not set, for the time zone, the database and the CA file alike. The
  // password is different: an empty one is a value and stays "", while an absent one stays absent.
  ConnectionSpec spec = base_spec();
  spec.time_zone = "   ";
  spec.database = "";
  spec.tls.ca_file = " ";
  auto options = build_mysql_connect_options(spec, std::string());
  ASSERT_TRUE(options);
  EXPECT_EQ(options->port, 3306);
  EXPECT_EQ(options->time_zone, std::nullopt);
  EXPECT_EQ(options->database, std::nullopt);
  EXPECT_EQ(options->ca_file, std::nullopt);
  EXPECT_EQ(options->password, std::optional<std::string>(""));
  EXPECT_EQ(options->ssl_mode, MySqlSslMode::Preferred);

  spec.port = 3307;
  spec.time_zone = "Europe/Paris";
  spec.database = "shop";
  spec.ssl = SslMode::VerifyFull;
  // This names the same server as the host "db.example" once spaces and letter case are ignored,
  // so it is accepted.
  spec.tls.server_name = " DB.example ";
  auto named = build_mysql_connect_options(spec, std::nullopt);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->port, 3307);
  EXPECT_EQ(named->time_zone, std::optional<std::string>("Europe/Paris"));
  EXPECT_EQ(named->database, std::optional<std::string>("shop"));
  EXPECT_EQ(named->password, std::nullopt);
  EXPECT_EQ(named->ssl_mode, MySqlSslMode::VerifyIdentity);
}

TEST(MySqlConnectSettings, AnotherCertificateNameIsRefused) {
  ConnectionSpec spec = base_spec();
  spec.ssl = SslMode::VerifyFull;
  spec.tls.server_name = "other.example";
  auto refused = build_mysql_connect_options(spec, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Tls);

  // VerifyCa does not check the name in the certificate, so the same differing name no longer
  // matters.
  spec.ssl = SslMode::VerifyCa;
  EXPECT_TRUE(build_mysql_connect_options(spec, std::nullopt));
}

}  // namespace
}  // namespace vesk::core
