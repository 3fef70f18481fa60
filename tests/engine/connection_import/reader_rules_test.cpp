/*
 * Tests the shared rules that turn raw import text, XML attributes and JSON members into trimmed
 * optional values, and the helpers that read ports, names, paths and tunnel settings from them.
 * Blank, missing or unreadable input comes out as nullopt instead of an empty string, so the later
 * helpers have one form of "nothing given" to handle. The last test also fixes the defaults a new
 * ImportCandidate starts with.
 */
#include "engine/connection_import/reader_rules.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

TEST(ImportReaderRules, TextIsDecodedLossilyAndValuesTrimmedByUnicodeWhiteSpace) {
  // An invalid byte inside a name becomes one U+FFFD; the byte-order mark stays.
  EXPECT_EQ(decode_import_text("\xEF\xBB\xBFpr\xFFod"), "\xEF\xBB\xBFpr\xEF\xBF\xBDod");
  // Both are multi-byte in UTF-8, so trimming byte by byte for ASCII blanks would leave them in
  // the value.
  EXPECT_EQ(import_value("\xC2\xA0 shop \xE3\x80\x80\n"), "shop");  // no-break and ideographic spaces
  EXPECT_EQ(import_value(" \t\r\n"), std::nullopt);
}

TEST(ImportReaderRules, FirstAttributeDecidesInXmlAndLastMemberInJson) {
  // The repeated attribute is not well-formed XML, yet parse_xml has to accept it or the
  // first-one-decides rule could not apply.
  const auto xml = parse_xml(R"(<c host="  " host="b" port="1"/>)");
  ASSERT_TRUE(xml);
  EXPECT_EQ(import_attribute(*xml, "host"), std::nullopt);  // blank first one hides the second
  EXPECT_EQ(import_attribute(*xml, "port"), "1");
  EXPECT_EQ(import_attribute(*xml, "Port"), std::nullopt);

  // JSON goes the other way: the second host wins and is trimmed to "b". Numbers and booleans turn
  // into text, while null and arrays count as no value.
  const auto json = base::json::parse(R"({"host":"a","host":" b ","port":5432,"ssl":true,"db":null,"x":[]})");
  ASSERT_TRUE(json);
  const auto& object = json->as_object();
  EXPECT_EQ(import_json_text(object, "host"), "b");
  EXPECT_EQ(import_json_text(object, "port"), "5432");
  EXPECT_EQ(import_json_text(object, "ssl"), "true");
  EXPECT_EQ(import_json_text(object, "db"), std::nullopt);
  EXPECT_EQ(import_json_text(object, "x"), std::nullopt);
  EXPECT_EQ(import_json_text(object, "missing"), std::nullopt);
}

TEST(ImportReaderRules, PortsOfDatabasesAndTunnels) {
  // The two SSH columns differ only for "0": Default replaces it with 22, Kept passes 0 through. A
  // database port has no fallback, so bad text stays nullopt.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint16_t> database;
    std::uint16_t ssh_default;
    std::uint16_t ssh_kept;
  };
  // One leading plus is accepted, so "+2222" is 2222, but "++1" and "+-1" are refused. 65536 must
  // be rejected before narrowing to 16 bits, where it would wrap to 0 and look like a kept zero.
  const Case cases[] = {
      {"5432", 5432, 5432, 5432},     {"+2222", 2222, 2222, 2222},          {" 3306 ", 3306, 3306, 3306},
      {"65535", 65535, 65535, 65535}, {"0", std::nullopt, 22, 0},           {"65536", std::nullopt, 22, 22},
      {"-1", std::nullopt, 22, 22},   {"+-1", std::nullopt, 22, 22},        {"++1", std::nullopt, 22, 22},
      {"+", std::nullopt, 22, 22},    {"12ab", std::nullopt, 22, 22},       {"1.5", std::nullopt, 22, 22},
      {"", std::nullopt, 22, 22},     {std::nullopt, std::nullopt, 22, 22},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.value_or("(absent)");
    EXPECT_EQ(read_database_port(c.text), c.database) << shown;
    EXPECT_EQ(read_ssh_port(c.text, SshZeroPort::Default), c.ssh_default) << shown;
    EXPECT_EQ(read_ssh_port(c.text, SshZeroPort::Kept), c.ssh_kept) << shown;
  }
}

TEST(ImportReaderRules, NamesPathsTunnelsAndCandidateDefaults) {
  EXPECT_EQ(sentence_name(std::string("Prod"), "Server 3"), "Prod");
  EXPECT_EQ(sentence_name(std::nullopt, "Server 3"), "Server 3");
  // Only the absolute path passes; a tilde is not expanded.
  EXPECT_TRUE(is_usable_import_path("/data/shop.db"));
  EXPECT_FALSE(is_usable_import_path("data/shop.db"));
  EXPECT_FALSE(is_usable_import_path("~/shop.db"));

  // A missing tunnel user becomes an empty string and does not fail the settings.
  const SshSettings ssh = import_ssh_settings("bastion", 22, std::nullopt, SshAuth::key("/k/id"));
  EXPECT_EQ(ssh.user, "");
  EXPECT_EQ(ssh.auth, SshAuth::key("/k/id"));

  const ImportCandidate server = ImportCandidate::of_engine(core::EngineKind::MySql);
  EXPECT_EQ(server.ssl, SslMode::Prefer);
  EXPECT_TRUE(server.host.empty() && server.username.empty());
  EXPECT_FALSE(server.port || server.database || server.file || server.ssh || server.ssm || server.name ||
               server.password || server.source_key || server.env || server.tls_ca_file || server.read_only);
  EXPECT_TRUE(server.notes.empty());
  // A SQLite file has no connection to encrypt, so its default is Off where a server gets Prefer.
  EXPECT_EQ(ImportCandidate::of_engine(core::EngineKind::Sqlite).ssl, SslMode::Off);
}

}  // namespace
}  // namespace vesk::engine::connection_import
