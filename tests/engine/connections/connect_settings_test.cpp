#include "engine/connections/connect_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

SavedConnection server(std::string host, SslMode ssl = SslMode::Prefer) {
  SavedConnection c;
  c.id = "c";
  c.host = std::move(host);
  c.ssl = ssl;
  return c;
}

TEST(ConnectSpecTest, RequireSslRaisesPreferOnlyForRemoteServers) {
  struct Case {
    const char* what;
    SavedConnection connection;
    bool require;
    SslMode expected;
  };
  SavedConnection local_env = server("db.example.com");
  local_env.env = Environment::Local;
  SavedConnection sqlite = server("db.example.com");
  sqlite.engine = core::EngineKind::Sqlite;
  const std::vector<Case> cases = {
      {"remote host", server("db.example.com"), true, SslMode::Require},
      {"setting off", server("db.example.com"), false, SslMode::Prefer},
      {"bracketed loopback", server(" [::1] "), true, SslMode::Prefer},
      {"localhost in capitals", server("LocalHost"), true, SslMode::Prefer},
      {"a .local name still crosses a network", server("nas.local"), true, SslMode::Require},
      {"empty host is not local", server(""), true, SslMode::Require},
      {"other modes stay", server("db.example.com", SslMode::Off), true, SslMode::Off},
      {"labelled local", local_env, true, SslMode::Prefer},
      {"sqlite", sqlite, true, SslMode::Prefer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_require_ssl(c.connection, c.require).ssl, c.expected) << c.what;
    EXPECT_EQ(connect_spec_for(c.require, c.connection).ssl, c.expected) << c.what;
  }
}

TEST(ConnectSpecTest, HostsAndSsmSettingsAreTrimmedAndTheRestCopied) {
  SavedConnection c = server("  db.example.com\t");
  c.port = 6543;
  c.username = "owner";
  c.database = "app";
  c.read_only = true;
  c.tls_server_name = "db.internal";
  c.ssh = SshSettings{" bastion ", 2222, "me", SshAuth::agent("/run/agent.sock")};
  c.ssm = SsmSettings{" i-0abc ", std::string(" dev "), std::string(" eu-west-1 "), 7000};
  const core::ConnectionSpec spec = connect_spec_for(false, c);
  EXPECT_EQ(spec.host, "db.example.com");
  EXPECT_EQ(spec.port, 6543);
  EXPECT_EQ(spec.user, "owner");
  EXPECT_EQ(spec.database, "app");
  EXPECT_TRUE(spec.read_only);
  EXPECT_EQ(spec.tls.server_name, "db.internal");
  ASSERT_TRUE(spec.ssh);
  EXPECT_EQ(spec.ssh->host, "bastion");
  EXPECT_EQ(spec.ssh->port, 2222);
  EXPECT_EQ(spec.ssh->auth, core::SshAuth(core::SshAgentAuth{"/run/agent.sock"}));
  ASSERT_TRUE(spec.ssm);
  EXPECT_EQ(*spec.ssm, (core::SsmSettings{"i-0abc", "dev", "eu-west-1", 7000}));
}

}  // namespace
}  // namespace vesk::engine
