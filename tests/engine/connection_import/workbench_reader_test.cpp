#include "engine/connection_import/workbench_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk::engine::connection_import {
namespace {

// One connection object as Workbench writes it, `parameters` inside its
// parameter dictionary.
std::string connection(std::string_view attributes, std::string_view name, std::string_view driver,
                       std::string_view parameters) {
  std::string text = fmt::format(R"(<value type="object" struct-name="db.mgmt.Connection" {}>)", attributes);
  if (!driver.empty()) text += fmt::format(R"(<link type="object" key="driver">{}</link>)", driver);
  if (!name.empty()) text += fmt::format(R"(<value type="string" key="name">{}</value>)", name);
  text += fmt::format(R"(<value type="dict" key="parameterValues">{}</value>)", parameters);
  return text + "</value>";
}

std::string param(std::string_view key, std::string_view value) {
  return fmt::format(R"(<value type="string" key="{}">{}</value>)", key, value);
}

std::string document(const std::string& connections) {
  return R"(<?xml version="1.0"?><data grt_format="2.0"><value type="list" content-type="object">)" + connections +
         "</value></data>";
}

constexpr std::string_view kNative = "com.mysql.rdbms.mysql.driver.native";
constexpr std::string_view kTunnel = "com.mysql.rdbms.mysql.driver.native_sshtun";

ImportReading read_ok(const std::string& text) {
  auto outcome = read_workbench_connections(text);
  EXPECT_TRUE(std::holds_alternative<ImportReading>(outcome));
  if (!std::holds_alternative<ImportReading>(outcome)) return {};
  return std::get<ImportReading>(std::move(outcome));
}

TEST(WorkbenchReader, WholeFileFailures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"<data grt_format='2.0'>", "This XML file could not be read: "},
      {"<data/>", "This file is not a MySQL Workbench connection list"},
      {"<Data grt_format='2.0'/>", "This file is not a MySQL Workbench connection list"},
  };
  for (const auto& c : cases) {
    const auto outcome = read_workbench_connections(c.text);
    ASSERT_TRUE(std::holds_alternative<ImportContentFailure>(outcome)) << c.text;
    EXPECT_TRUE(std::get<ImportContentFailure>(outcome).message.starts_with(c.message))
        << std::get<ImportContentFailure>(outcome).message;
  }
  EXPECT_TRUE(read_ok(document("")).candidates.empty());
}

TEST(WorkbenchReader, ConnectionSettings) {
  const auto reading = read_ok(document(
      connection(R"(id="{A-1}")", " Local ", kNative,
                 param("hostName", "127.0.0.1") + param("port", "3307") + param("userName", "root") +
                     param("schema", "shop") + param("password", "s3cret") + param("useSSL", "3") +
                     param("sslCA", "ca.pem") + param("hostName", "second.ignored") + "<value>no key</value>") +
      connection("", "", kNative, param("hostName", "h") + param("useSSL", "0") + param("sslCA", "/ca.pem"))));
  ASSERT_EQ(reading.candidates.size(), 2u);
  const auto& local = reading.candidates[0];
  EXPECT_EQ(local.engine, core::EngineKind::MySql);
  EXPECT_EQ(local.name, "Local");
  EXPECT_EQ(local.host, "127.0.0.1");
  EXPECT_EQ(local.port, 3307);
  EXPECT_EQ(local.username, "root");
  EXPECT_EQ(local.database, "shop");
  EXPECT_EQ(local.password, "s3cret");
  EXPECT_EQ(local.ssl, SslMode::VerifyCa);
  EXPECT_EQ(local.tls_ca_file, "ca.pem");
  EXPECT_EQ(local.source_key, "{A-1}");
  EXPECT_EQ(local.ssh, std::nullopt);
  EXPECT_EQ(local.env, std::nullopt);

  const auto& plain = reading.candidates[1];
  EXPECT_EQ(plain.name, std::nullopt);
  EXPECT_EQ(plain.source_key, "#2");
  EXPECT_EQ(plain.ssl, SslMode::Off);
  EXPECT_EQ(plain.tls_ca_file, std::nullopt);  // no TLS files without TLS
  EXPECT_EQ(plain.password, std::nullopt);
}

TEST(WorkbenchReader, ConnectionsNotCarriedOver) {
  const auto reading = read_ok(document(
      connection("", "Sock", "com.mysql.rdbms.mysql.driver.native_socket", param("hostName", "h")) +
      connection("", "Ldap", "com.mysql.rdbms.mysql.driver.native_ldap", param("hostName", "h")) +
      connection("", "", "com.mysql.rdbms.sqlite.driver.x", "") +
      connection("", "Ora", "com.mysql.rdbms.oracle.driver.oracle", "") +
      connection("", "NoDriver", "", param("hostName", "h")) + connection("", "NoHost", kNative, "") +
      connection("", "", kNative, param("hostName", "h") + param("useSSL", "7")) +
      connection("", "Tun", kTunnel, param("hostName", "h"))));
  EXPECT_EQ(reading.flag_reasons, (std::vector<std::string>{
                                      "Sock connects through a local socket, which VESK cannot use",
                                      "Ldap uses the native_ldap connection method, which VESK does not support",
                                      "Connection 7 has an SSL setting VESK cannot read",
                                      "Tun uses an SSH tunnel that names no host",
                                  }));
  EXPECT_EQ(reading.unsupported_engines, (std::vector<std::string>{"x", "Oracle"}));
  EXPECT_EQ(reading.malformed, 2u);
  EXPECT_TRUE(reading.candidates.empty());
}

TEST(WorkbenchReader, SshHostsKeepIpv6Addresses) {
  struct Case {
    std::string_view ssh_host;
    std::string_view host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"10.0.0.9:2200", "10.0.0.9", 2200},
      {"bastion.example", "bastion.example", 22},
      {"bastion:ssh", "bastion:ssh", 22},
      {"bastion:70000", "bastion:70000", 22},
      {"[fe80::1]:2200", "fe80::1", 2200},
      {"[fe80::1]", "fe80::1", 22},
      {"fe80::1", "fe80::1", 22},
      {"2001:db8::22", "2001:db8::22", 22},  // not cut into "2001:db8:" and 22
  };
  for (const auto& c : cases) {
    const auto reading =
        read_ok(document(connection("", "T", kTunnel, param("hostName", "h") + param("sshHost", c.ssh_host))));
    ASSERT_EQ(reading.candidates.size(), 1u) << c.ssh_host;
    ASSERT_TRUE(reading.candidates[0].ssh);
    EXPECT_EQ(reading.candidates[0].ssh->host, c.host) << c.ssh_host;
    EXPECT_EQ(reading.candidates[0].ssh->port, c.port) << c.ssh_host;
  }

  const auto reading = read_ok(document(
      connection("", "NoUser", kTunnel, param("hostName", "h") + param("sshHost", "j")) +
      connection("", "Key", kTunnel,
                 param("hostName", "h") + param("sshHost", "j") + param("sshUserName", "ops") +
                     param("sshKeyFile", "~/.ssh/id"))));
  ASSERT_EQ(reading.candidates.size(), 2u);
  EXPECT_EQ(*reading.candidates[0].ssh, (SshSettings{"j", 22, "", SshAuth::password()}));
  EXPECT_EQ(reading.candidates[0].notes,
            (std::vector<std::string>{"The SSH user name is not in the file. Enter it in the connection."}));
  EXPECT_EQ(*reading.candidates[1].ssh, (SshSettings{"j", 22, "ops", SshAuth::key("~/.ssh/id")}));
  EXPECT_TRUE(reading.candidates[1].notes.empty());
}

TEST(WorkbenchReader, InvalidUtf8InANameIsReadLossily) {
  const auto reading = read_ok(document(connection("", "Pr\xFFod", kNative, param("hostName", "h"))));
  ASSERT_EQ(reading.candidates.size(), 1u);
  EXPECT_EQ(reading.candidates[0].name, "Pr\xEF\xBF\xBDod");
}

}  // namespace
}  // namespace vesk::engine::connection_import
