/*
 * Checks how the candidates read from another tool's files become one source summary: offers with
 * keys, names and environments, plus counts, a state and a message. Small helpers build
 * candidates, wrap them in readings and call the summary, so a test states only what differs from
 * a plain server. The tests then follow a candidate through the decisions made about it: whether
 * it is already saved, whether it repeats another, and whether it still fits under the cap of 1000
 * offers. Later tests cover the offer key, whose identity part is told apart from the digest
 * behind it, and the refusal of NUL characters when a candidate is added to a reading.
 */
#include "engine/connection_import/import_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "base/text/unicode_text.h"
#include "engine/connection_import/offer_keys.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

using core::EngineKind;
using State = ImportSourceState;

// The port stays unset, so tests using this helper also exercise the engine's default port. With
// the default database and no name of its own, such a candidate gets a name made from "shop" and
// its host.
ImportCandidate server(EngineKind engine, std::string host, std::string user = "app",
                       std::optional<std::string> database = "shop") {
  ImportCandidate c = ImportCandidate::of_engine(engine);
  c.host = std::move(host);
  c.username = std::move(user);
  c.database = std::move(database);
  return c;
}

ImportCandidate named(ImportCandidate c, std::string name) {
  c.name = std::move(name);
  return c;
}

// Copies what decides whether two connections reach the same server, and the tunnel with it. The
// name is deliberately another one: the "already saved" texts in these tests show the candidate's
// name, never "Saved".
SavedConnection saved_as(const ImportCandidate& c) {
  SavedConnection s;
  s.id = "saved";
  s.name = "Saved";
  s.engine = c.engine;
  s.host = c.host;
  s.port = c.port;
  s.username = c.username;
  s.database = c.database;
  s.file = c.file;
  s.ssh = c.ssh;
  return s;
}

ImportReading reading_of(std::vector<ImportCandidate> candidates) {
  ImportReading reading;
  reading.candidates = std::move(candidates);
  return reading;
}

// Takes one outcome per file looked at, and the folder flag tells whether the tool's folder was
// found. With no usable outcome, that flag decides between states such as NotFound and
// ExportRequired.
ImportSource summarize(ImportTool tool, std::vector<ImportFileOutcome> readings,
                       std::vector<SavedConnection> saved = {}, bool folder = false) {
  return summarize_import_source(tool, source_kind_of_tool(tool), std::move(readings), folder, saved);
}

// The keys without their settings digest, which only the digest tests
// below look at.
std::vector<std::string> keys_of(const ImportSource& source) {
  std::vector<std::string> keys;
  for (const auto& offer : source.offers) {
    const auto identity = offer_key_identity(offer.key);
    EXPECT_TRUE(identity) << offer.key;
    // Falls back to the whole key, so a key without a digest shows up in the failed comparison
    // instead of vanishing.
    keys.emplace_back(identity.value_or(offer.key));
  }
  return keys;
}

// Five candidates cover the ways a name and an environment are found. A given name is kept;
// otherwise it comes from the database or file, and a remote host is added, as in "Shop on
// prod-db". A stated environment is used as it is, a local host or a file gives Local, and a host
// named prod gives Prod.
TEST(ImportSummary, OffersCarryNamesKeysEnvironmentsAndFreshIds) {
  ImportCandidate pgpass = server(EngineKind::Postgres, "LOCALHOST", "alice");
  pgpass.password = "secret";
  ImportCandidate lite = ImportCandidate::of_engine(EngineKind::Sqlite);
  lite.file = "/data/my_shop.db";
  ImportCandidate remote = named(server(EngineKind::MySql, "db.acme.example"), "Orders");
  remote.port = 3307;
  remote.notes.push_back("A note.");
  ImportCandidate stated = server(EngineKind::Postgres, "10.0.0.5");
  stated.env = Environment::Qa;

  const ImportSource source =
      summarize(ImportTool::Pgpass,
                {reading_of({pgpass, lite, remote, stated, server(EngineKind::Postgres, "prod-db.example")})});
  EXPECT_EQ(source.state, State::Found);
  EXPECT_EQ(source.message, std::nullopt);
  EXPECT_EQ(source.hint, std::nullopt);
  EXPECT_EQ(source.kind, ImportSourceKind::Pgpass);
  // An identity is tool, engine, host, port, user and database. The host is in small letters and a
  // missing port is filled in, so LOCALHOST without a port gives localhost:5432. SQLite leaves
  // host, port and user empty, hence the four colons before the file.
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{
                                 "pgpass:postgres:localhost:5432:alice:shop", "pgpass:sqlite::::/data/my_shop.db",
                                 "pgpass:mysql:db.acme.example:3307:app:shop", "pgpass:postgres:10.0.0.5:5432:app:shop",
                                 "pgpass:postgres:prod-db.example:5432:app:shop"}));
  struct Expected {
    std::string_view name;
    std::optional<Environment> env;
    // Differs from env only for "Orders": nothing tells its environment, so the offer leaves it
    // open for the owner to pick, while the connection inside carries Prod, the most careful
    // value, until then.
    Environment saved_env;
  };
  const Expected expected[] = {
      {"Shop", Environment::Local, Environment::Local},
      {"My shop", Environment::Local, Environment::Local},
      {"Orders", std::nullopt, Environment::Prod},
      {"Shop on 10.0.0.5", Environment::Qa, Environment::Qa},
      {"Shop on prod-db", Environment::Prod, Environment::Prod},
  };
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  ASSERT_EQ(source.offers.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ImportOffer& offer = source.offers[i];
    EXPECT_EQ(offer.connection.name, expected[i].name);
    EXPECT_EQ(offer.env, expected[i].env) << expected[i].name;
    EXPECT_EQ(offer.connection.env, expected[i].saved_env) << expected[i].name;
    EXPECT_EQ(offer.tool, ImportTool::Pgpass);
    EXPECT_TRUE(std::regex_match(offer.connection.id, uuid));
    EXPECT_TRUE(std::regex_match(offer.connection.group_id.value_or(""), uuid));
    EXPECT_NE(offer.connection.id, offer.connection.group_id);
    EXPECT_EQ(offer.connection.label, std::nullopt);
    EXPECT_EQ(offer.connection.position, 0);
  }
  EXPECT_EQ(source.offers[0].password, "secret");
  // Small letters are for the key only; the connection keeps the host as the file wrote it.
  EXPECT_EQ(source.offers[0].connection.host, "LOCALHOST");
  EXPECT_EQ(source.offers[1].connection.ssl, SslMode::Off);
  EXPECT_EQ(source.offers[2].notes, (std::vector<std::string>{"A note."}));
  EXPECT_EQ(source.offers[2].connection.port, 3307);
}

// Two rules meet here. Candidates with a source_key are told apart by that key, even when they
// name the same server; one without a source_key is compared by its server.
TEST(ImportSummary, RepeatsAreDroppedUnlessTheToolKeepsThemApart) {
  ImportCandidate a = named(server(EngineKind::Postgres, "db.example"), "A");
  a.source_key = "1";
  const ImportCandidate a_again = a;                                           // same member key: a repeat
  ImportCandidate b = named(server(EngineKind::Postgres, "DB.example"), "B");  // same server, its own entry
  b.source_key = "2";
  ImportCandidate c = server(EngineKind::Postgres, "db.example");
  c.port = 5432;  // an absent port is 5432
  // One source_key for three different servers, spread over two readings. None may be lost, so the
  // later ones get a counter: K, K#2, K#3. This shows that the counting runs across files.
  ImportCandidate k1 = server(EngineKind::MySql, "one.example");
  k1.source_key = "K";
  ImportCandidate k2 = server(EngineKind::MySql, "two.example");
  k2.source_key = "K";
  ImportCandidate k3 = server(EngineKind::MySql, "three.example");
  k3.source_key = "K";

  const ImportSource source =
      summarize(ImportTool::Pgadmin, {reading_of({a, a_again, b, c, k1}), reading_of({k2, k3})});
  // The two repeats are a_again, with the key and server of a, and c, which has no key and names
  // the same server as a once its port is filled in.
  EXPECT_EQ(source.duplicates, 2u);
  EXPECT_EQ(keys_of(source),
            (std::vector<std::string>{"pgadmin:1", "pgadmin:2", "pgadmin:K", "pgadmin:K#2", "pgadmin:K#3"}));
  EXPECT_TRUE(source.offers[0].notes.empty());
  // An entry kept despite naming a known server says so in a note. Only the later one gets it, so
  // A has none.
  EXPECT_EQ(source.offers[1].notes, (std::vector<std::string>{"Same server as A."}));
}

// The route is part of a connection's identity: the same database host reached directly, through a
// tunnel or through a tunnel on another port is three connections, and the key gains the tunnel's
// host, port and user.
TEST(ImportSummary, ATunnelledCandidateIsNotTheDirectConnectionToItsHost) {
  const ImportCandidate direct = server(EngineKind::Postgres, "10.0.0.5");
  ImportCandidate tunnelled = direct;
  tunnelled.ssh = import_ssh_settings("bastion.example", 22, "ops", SshAuth::agent());
  ImportCandidate other_port = tunnelled;
  other_port.ssh->port = 2222;
  ImportCandidate same_tunnel = tunnelled;
  same_tunnel.ssh->host = "BASTION.example";
  same_tunnel.ssh->auth = SshAuth::password();  // how one signs in does not make another route

  SavedConnection forwarded = saved_as(direct);
  // Saved with the same host, port, user and database as the direct candidate, but reached through
  // SSM. It must not count as the direct connection, so already_saved stays empty below.
  forwarded.ssm = SsmSettings{"i-0123", std::nullopt, std::nullopt, std::nullopt};

  const ImportSource source =
      summarize(ImportTool::Dbeaver, {reading_of({direct, tunnelled, other_port, same_tunnel})}, {forwarded});
  ASSERT_EQ(source.offers.size(), 3u);
  EXPECT_TRUE(source.already_saved.empty());
  // same_tunnel repeats tunnelled, since the case of the tunnel host and the way of signing in are
  // both ignored. Four candidates therefore give three offers and one repeat.
  EXPECT_EQ(source.duplicates, 1u);
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{
                                 "dbeaver:postgres:10.0.0.5:5432:app:shop",
                                 "dbeaver:postgres:10.0.0.5:5432:app:shop:ssh:bastion.example:22:ops",
                                 "dbeaver:postgres:10.0.0.5:5432:app:shop:ssh:bastion.example:2222:ops",
                             }));

  // Saved with its tunnel, the tunnelled one is already saved and the direct one is still offered.
  const ImportSource again = summarize(ImportTool::Dbeaver, {reading_of({direct, tunnelled})}, {saved_as(tunnelled)});
  ASSERT_EQ(again.offers.size(), 1u);
  EXPECT_FALSE(again.offers[0].connection.ssh);
  EXPECT_EQ(again.already_saved, (std::vector<std::string>{"Shop on 10.0.0.5"}));
}

// Each saved copy differs from its candidate only in ways that must not matter: a capital H in the
// host, the default port 3306 written out, and an empty database on odd numbers where the
// candidate has none.
TEST(ImportSummary, AlreadySavedMatchesOnTheServerAndListsAtMostAHundred) {
  std::vector<ImportCandidate> candidates;
  std::vector<SavedConnection> saved;
  for (int i = 0; i < 150; ++i) {
    ImportCandidate c = named(server(EngineKind::MySql, "h" + std::to_string(i)), "S" + std::to_string(i));
    ImportCandidate stored = c;
    stored.host = "H" + std::to_string(i);  // host case does not matter
    stored.database = i % 2 ? std::optional<std::string>("") : std::nullopt;
    c.database = std::nullopt;  // absent and empty are alike
    stored.port = 3306;
    saved.push_back(saved_as(stored));
    candidates.push_back(std::move(c));
  }
  const ImportSource all_saved = summarize(ImportTool::Tableplus, {reading_of(candidates)}, saved);
  // 150 candidates match, but the list of names stops at 100. The source still counts as Found
  // although it has no offers.
  EXPECT_EQ(all_saved.already_saved.size(), 100u);
  EXPECT_EQ(all_saved.state, State::Found);
  EXPECT_EQ(all_saved.message, "Every server in TablePlus is already saved.");

  candidates.push_back(named(server(EngineKind::MySql, "new"), "New"));
  // Host h1 is saved, but with another user and no database, so this one is a new offer.
  candidates.push_back(named(server(EngineKind::MySql, "h1", "other"), "Other user"));
  const ImportSource some = summarize(ImportTool::Tableplus, {reading_of(candidates)}, saved);
  EXPECT_EQ(some.offers.size(), 2u);
  EXPECT_EQ(some.state, State::Found);
  // Five names are written out and the rest counted. The count comes from the capped list, so it
  // is 100 - 5 = 95 and not 145.
  EXPECT_EQ(some.message, "Already saved: S0, S1, S2, S3, S4 and 95 more.");
}

// Mixes every kind of file outcome in one source to fix the order of the message: engines, flagged
// connections, unreadable records, files that failed, then what is saved and what did not fit.
TEST(ImportSummary, TheCandidateCapAndTheNotImportedText) {
  std::vector<ImportCandidate> many;
  for (int i = 0; i < 1500; ++i) many.push_back(server(EngineKind::Postgres, "h" + std::to_string(i)));
  ImportReading first = reading_of(std::move(many));
  first.unsupported_engines = {"SQL Server", "Amazon Redshift", "SQL Server"};
  // Seven flags with six different reasons: "Same" twice, then Conn 2 to Conn 6. All seven are
  // counted, but only the first five different reasons are kept, so Conn 6 is missing from the
  // message.
  for (int i = 0; i < 7; ++i) first.flag(i < 2 ? "Same" : "Conn " + std::to_string(i), " needs a thing");
  first.malformed = 1;
  ImportReading second;
  second.malformed = 2;

  const ImportSource source =
      summarize(ImportTool::Dbeaver,
                {std::move(first), ImportReadFailure{"a.json is larger than 8 MiB"}, ImportContentFailure{"c1"},
                 ImportContentFailure{"c2"}, std::move(second), ImportSilence{}},
                {saved_as(server(EngineKind::Postgres, "h0"))});
  // The saved one holds no place: the cap counts offers, and the rest are
  // counted as left for the next listing.
  EXPECT_EQ(source.offers.size(), 1000u);
  EXPECT_EQ(source.offers.front().connection.host, "h1");
  EXPECT_EQ(source.offers.back().connection.host, "h1000");
  // 1500 candidates less the saved h0 leave 1499; h1 to h1000 are offered, and 499 remain.
  EXPECT_EQ(source.left_out, 499u);
  EXPECT_EQ(source.flagged, 7u);
  EXPECT_EQ(source.flag_reasons.size(), 5u);
  EXPECT_EQ(source.malformed, 3u);
  EXPECT_EQ(source.state, State::Found);
  EXPECT_EQ(source.message,
            "Not imported: 3 connections for databases VESK does not open: SQL Server (2), Amazon Redshift (1); "
            "7 connections that VESK cannot carry over without changing how they connect (Same needs a thing; Conn 2 "
            "needs a thing; Conn 3 needs a thing; Conn 4 needs a thing; Conn 5 needs a thing); 3 records that could "
            "not be read; a.json is larger than 8 MiB; c1; c2. Already saved: Shop on h0. 499 more connections are "
            "not listed: at most 1000 are offered at a time.");
}

// Shows which state a source without offers gets. Files that were read decide first, then files
// that failed, and only when nothing was learned from a file do the tool and the folder flag
// choose the state and the text.
TEST(ImportSummary, StateTable) {
  const auto flagged = [] {
    ImportReading r;
    r.flag("Old", " uses a thing");
    return r;
  };
  const auto unsupported = [] {
    ImportReading r;
    r.unsupported_engine("SQL Server");
    return r;
  };
  const std::string privacy =
      "On macOS you may need to allow VESK to read this folder in System Settings > Privacy & Security, or choose the "
      "file yourself. ";
  struct Case {
    const char* label;
    ImportTool tool;
    std::vector<ImportFileOutcome> readings;
    bool folder;
    State state;
    std::optional<std::string> message;
    bool hint;
    // Set when some file was read or its content was judged, as with a reading or a content
    // failure. A file that could not be opened, a silent outcome or no outcome at all leaves the
    // kind empty.
    bool kind;
  };
  std::vector<Case> cases;
  cases.push_back({"only unsupported engines",
                   ImportTool::Dbeaver,
                   {unsupported()},
                   false,
                   State::UnsupportedEngine,
                   "DBeaver has no connection for PostgreSQL, MySQL, MariaDB or SQLite. Not imported: 1 connection for "
                   "databases VESK does not open: SQL Server (1).",
                   true,
                   true});
  // A flagged connection outranks an unsupported engine: together they give UnsupportedFormat, and
  // the message still lists both.
  cases.push_back({"flagged",
                   ImportTool::Postico,
                   {flagged(), unsupported()},
                   false,
                   State::UnsupportedFormat,
                   "Not imported: 1 connection for databases VESK does not open: SQL Server (1); 1 connection that "
                   "VESK cannot carry over without changing how they connect (Old uses a thing).",
                   true,
                   true});
  cases.push_back({"empty",
                   ImportTool::Workbench,
                   {ImportReading{}},
                   true,
                   State::Empty,
                   "MySQL Workbench names no server to import.",
                   true,
                   true});
  // A file that was read and names nothing decides the state, and the one that failed is only
  // mentioned after it. Compare the next row, where the failure stands alone.
  cases.push_back({"empty beside an unreadable file",
                   ImportTool::Dbeaver,
                   {ImportReading{}, ImportReadFailure{"b.json is not a file"}},
                   false,
                   State::Empty,
                   "DBeaver names no server to import. Not imported: b.json is not a file.",
                   true,
                   true});
  cases.push_back({"unreadable",
                   ImportTool::Tableplus,
                   {ImportReadFailure{"Could not read x: permission denied"}},
                   false,
                   State::AccessUnavailable,
                   "Could not read TablePlus: Could not read x: permission denied",
                   true,
                   false});
  // The read failure wins although the content failure comes first in the list, and only its text
  // is shown. The kind is still set, because one file's content was judged.
  cases.push_back({"unreadable and unusable",
                   ImportTool::Tableplus,
                   {ImportContentFailure{"bad"}, ImportReadFailure{"locked"}},
                   false,
                   State::AccessUnavailable,
                   "Could not read TablePlus: locked",
                   true,
                   true});
  // With several content failures the first one's text becomes the whole message.
  cases.push_back({"unusable",
                   ImportTool::Tableplus,
                   {ImportContentFailure{"bad"}, ImportContentFailure{"worse"}},
                   false,
                   State::UnsupportedFormat,
                   "bad",
                   true,
                   true});
  cases.push_back({"jetbrains folder",
                   ImportTool::Jetbrains,
                   {},
                   true,
                   State::ExportRequired,
                   "DataGrip and JetBrains IDEs keep connections in each project. Choose a project to import from.",
                   true,
                   false});
  // The folder is there but no file gave a result. Without the folder the same tool is NotFound,
  // as the "no pgadmin" row shows.
  cases.push_back({"pgadmin folder",
                   ImportTool::Pgadmin,
                   {ImportSilence{}},
                   true,
                   State::ExportRequired,
                   "pgAdmin 4 keeps its servers in a database VESK does not open. Export them to import.",
                   true,
                   false});
  for (ImportTool tool : {ImportTool::Postico, ImportTool::Navicat, ImportTool::Dbgate})
    cases.push_back({"export folder",
                     tool,
                     {},
                     true,
                     State::ExportRequired,
                     std::string(import_tool_label(tool)) +
                         " keeps its connections where VESK does not read them. Export them from the app to import.",
                     true,
                     false});
  cases.push_back({"dbvisualizer folder",
                   ImportTool::Dbvisualizer,
                   {},
                   true,
                   State::UnsupportedFormat,
                   "DbVisualizer keeps its connections in a format VESK does not read.",
                   true,
                   false});
  // Empty again, as in the earlier row for this tool, but the kind is missing because no file was
  // read.
  cases.push_back({"workbench folder",
                   ImportTool::Workbench,
                   {},
                   true,
                   State::Empty,
                   "MySQL Workbench names no server to import.",
                   true,
                   false});
  cases.push_back({"no pgpass",
                   ImportTool::Pgpass,
                   {ImportSilence{}},
                   false,
                   State::NotFound,
                   "There is no ~/.pgpass file to import.",
                   true,
                   false});
  // A folder alone is not enough here: without a settings file that holds connections the state
  // stays NotFound.
  cases.push_back({"no sqltools",
                   ImportTool::Sqltools,
                   {},
                   true,
                   State::NotFound,
                   "No VS Code or Cursor settings file has sqltools.connections.",
                   true,
                   false});
  cases.push_back({"no heidisql",
                   ImportTool::Heidisql,
                   {},
                   false,
                   State::NotFound,
                   "HeidiSQL has no settings file chosen. Choose portable_settings.txt or a settings export.",
                   true,
                   false});
  cases.push_back({"no pgadmin",
                   ImportTool::Pgadmin,
                   {},
                   false,
                   State::NotFound,
                   "pgAdmin 4 has no saved connections on this Mac.",
                   true,
                   false});
  cases.push_back({"tableplus folder",
                   ImportTool::Tableplus,
                   {},
                   true,
                   State::NotFound,
                   "TablePlus has no saved connections on this Mac.",
                   true,
                   false});

  // Not const, because the readings are moved out of each case; a case can be summarized only
  // once.
  for (auto& c : cases) {
    const ImportSource source = summarize(c.tool, std::move(c.readings), {}, c.folder);
    EXPECT_EQ(source.state, c.state) << c.label;
    EXPECT_EQ(source.message, c.message) << c.label;
    const std::string hint(import_tool_hint(c.tool));
    // Advice about macOS privacy settings goes in front of the tool's hint only when reading
    // failed; in the other rows the hint stands alone.
    EXPECT_EQ(source.hint,
              c.hint ? std::optional(c.state == State::AccessUnavailable ? privacy + hint : hint) : std::nullopt)
        << c.label;
    EXPECT_EQ(source.kind.has_value(), c.kind) << c.label;
    EXPECT_EQ(source.tool, c.tool);
  }
  EXPECT_EQ(import_source_state_text(State::UnsupportedEngine), "unsupported_engine");
  EXPECT_EQ(import_source_state_text(State::ExportRequired), "export_required");
}

TEST(ImportSummary, LossyNamesReachTheOwnerAsReplacementCharacters) {
  // A name read from invalid UTF-8 stays readable in the offer and in the saved list.
  const std::string name = decode_import_text("Caf\xE9 db");
  const ImportCandidate shop = named(server(EngineKind::MySql, "shop"), name);
  const ImportSource source = summarize(
      ImportTool::Navicat, {reading_of({shop, named(server(EngineKind::MySql, "other"), name)})}, {saved_as(shop)});
  ASSERT_EQ(source.offers.size(), 1u);
  EXPECT_EQ(source.offers[0].connection.name, "Caf\xEF\xBF\xBD db");
  EXPECT_EQ(source.message, "Already saved: Caf\xEF\xBF\xBD db.");
}

}  // namespace
}  // namespace vesk::engine::connection_import

namespace vesk::engine::connection_import {
namespace {

// A key is an identity, a tilde and a digest. The identity says which entry is meant, and the
// digest changes with the settings the owner was shown, so a key picked earlier no longer matches
// an offer whose server was changed since.
TEST(ImportOfferKeys, CarryADigestOfWhatTheOwnerConfirms) {
  ImportCandidate base = named(server(EngineKind::Postgres, "shown.example"), "Shown");
  // With a source_key the identity stays pgadmin:1 whatever else changes, so any difference
  // between two keys below comes from the digest.
  base.source_key = "1";
  base.password = "first";
  const auto key_of = [](const ImportCandidate& c) {
    const ImportSource source = summarize(ImportTool::Pgadmin, {reading_of({c})});
    EXPECT_EQ(source.offers.size(), 1u);
    return source.offers.empty() ? std::string() : source.offers[0].key;
  };
  const std::string key = key_of(base);
  EXPECT_EQ(offer_key_identity(key), "pgadmin:1");
  EXPECT_EQ(key_of(base), key);  // fresh ids, the same key

  // Only what is not compared leaves the key as it was.
  ImportCandidate renamed = base;
  renamed.name = "Renamed";
  renamed.password = "second";
  renamed.notes.push_back("A note.");
  EXPECT_EQ(key_of(renamed), key);

  // Each change must give a new digest. "host case" is among them although the test for repeats
  // ignores case: the digest is stricter than the comparison of servers.
  const std::vector<std::pair<std::string, std::function<void(ImportCandidate&)>>> changes = {
      {"host", [](ImportCandidate& c) { c.host = "swapped.example"; }},
      {"host case", [](ImportCandidate& c) { c.host = "SHOWN.example"; }},
      {"port", [](ImportCandidate& c) { c.port = 6000; }},
      {"user", [](ImportCandidate& c) { c.username = "root"; }},
      {"database", [](ImportCandidate& c) { c.database = "other"; }},
      {"engine", [](ImportCandidate& c) { c.engine = EngineKind::MySql; }},
      {"tls mode", [](ImportCandidate& c) { c.ssl = SslMode::Off; }},
      {"ca file", [](ImportCandidate& c) { c.tls_ca_file = "/ca.pem"; }},
      {"client key", [](ImportCandidate& c) { c.tls_client_key = "/k.pem"; }},
      {"server name", [](ImportCandidate& c) { c.tls_server_name = "db"; }},
      {"ssh", [](ImportCandidate& c) { c.ssh = import_ssh_settings("jump", 22, "u", SshAuth::agent()); }},
  };
  // Starts with the unchanged key, so an insert fails when a change leaves the key as it was and
  // also when two changes lead to the same key.
  std::set<std::string> seen{key};
  for (const auto& [what, change] : changes) {
    ImportCandidate changed = base;
    change(changed);
    const std::string changed_key = key_of(changed);
    EXPECT_EQ(offer_key_identity(changed_key), "pgadmin:1") << what;
    EXPECT_TRUE(seen.insert(changed_key).second) << what;
  }
  ImportCandidate tunnelled = base;
  tunnelled.ssh = import_ssh_settings("jump", 22, "u", SshAuth::agent());
  // How the tunnel signs in does not make another route when repeats are dropped, yet it is part
  // of what the owner confirms and so changes the digest.
  ImportCandidate keyed = tunnelled;
  keyed.ssh->auth = SshAuth::key("/id");
  EXPECT_NE(key_of(tunnelled), key_of(keyed));

  // These have no identity to give: one lacks a digest, one has its digest in capitals, and one
  // has nothing before the tilde.
  EXPECT_EQ(offer_key_identity("pgadmin:1"), std::nullopt);
  EXPECT_EQ(offer_key_identity("pgadmin:1~0123456789ABCDEF"), std::nullopt);
  EXPECT_EQ(offer_key_identity("~0123456789abcdef"), std::nullopt);
}

// The import refuses keys above 800 characters, so an offer with a longer key could be listed but
// never picked. Long identities are therefore shortened, and must stay different from each other
// and equal from one listing to the next.
TEST(ImportOfferKeys, FitTheMethodsLimitWhateverTheFileHolds) {
  // Counts characters and not bytes, as the limit does; the accented user below has 400 characters
  // in 800 bytes.
  const auto chars = [](std::string_view text) { return base::count_code_points(text); };
  const std::string long_path = "/" + std::string(910, 'p') + ".db";
  ImportCandidate lite = ImportCandidate::of_engine(EngineKind::Sqlite);
  lite.file = long_path;
  ImportCandidate other_lite = lite;
  // As long as the first file, 914 characters, and different only in its letters, so shortening by
  // cutting or by length would show up as two equal keys.
  other_lite.file = "/" + std::string(910, 'q') + ".db";
  std::string accented;
  for (int i = 0; i < 400; ++i) accented += "\xc3\xa9";
  ImportCandidate everything = server(EngineKind::Postgres, std::string(500, 'h'), accented, std::string(500, 'd'));
  everything.ssh = import_ssh_settings(std::string(500, 's'), 2222, std::string(500, 'u'), SshAuth::password());
  ImportCandidate keyed = named(server(EngineKind::MySql, "db"), "keyed");
  // Shows that a key given by the tool is held to the limit too, not only one built from the
  // server.
  keyed.source_key = std::string(2000, 'k');
  ImportCandidate again = keyed;  // the same id, another server: counted
  again.host = "db2";
  ImportCandidate shortish = server(EngineKind::Postgres, "short");

  const ImportSource source =
      summarize(ImportTool::Dbvisualizer, {reading_of({lite, other_lite, everything, keyed, again, shortish})});
  ASSERT_EQ(source.offers.size(), 6u);
  std::set<std::string> keys;
  for (const ImportOffer& offer : source.offers) {
    EXPECT_LE(chars(offer.key), 800u) << offer.key;
    keys.insert(offer.key);
  }
  EXPECT_EQ(keys.size(), 6u);
  // An identity that fits is left readable.
  EXPECT_EQ(keys_of(source)[5], "dbvisualizer:postgres:short:5432:app:shop");
  // The counter for a repeated source_key is added after shortening, so it survives and keeps the
  // two servers apart.
  EXPECT_EQ(keys_of(source)[4], keys_of(source)[3] + "#2");
  // The file is kept whole in the offer; only its key part is a digest,
  // the same in the next listing.
  EXPECT_EQ(source.offers[0].connection.file, long_path);
  EXPECT_EQ(summarize(ImportTool::Dbvisualizer, {reading_of({lite})}).offers[0].key, source.offers[0].key);
}

TEST(ImportSummary, TheCapComesAfterTheSavedAndRepeatTests) {
  // 1,500 servers with each line twice, the first 1,000 saved: the next
  // 500 are offered, and the repeats (also those past the cap) are
  // counted as repeats.
  std::vector<ImportCandidate> lines;
  std::vector<SavedConnection> saved;
  // 2500 hosts, each twice. The 1000 saved ones take no place under the cap, so h1000 to h1999 are
  // offered and the last 500 are left out.
  for (int i = 0; i < 2500; ++i) {
    ImportCandidate c = server(EngineKind::Postgres, "h" + std::to_string(i));
    if (i < 1000) saved.push_back(saved_as(c));
    lines.push_back(c);
    lines.push_back(c);
  }
  const ImportSource source = summarize(ImportTool::Pgpass, {reading_of(lines)}, saved);
  EXPECT_EQ(source.offers.size(), 1000u);
  EXPECT_EQ(source.offers.front().connection.host, "h1000");
  EXPECT_EQ(source.left_out, 500u);
  // One repeat for each of the 1500 unsaved hosts, offered or left out. The second lines of saved
  // hosts are not counted here, since the saved test comes first.
  EXPECT_EQ(source.duplicates, 1500u);
  EXPECT_EQ(source.already_saved.size(), 100u);
  EXPECT_TRUE(source.message->ends_with(" 500 more connections are not listed: at most 1000 are offered at a time."))
      << *source.message;
}

// C interfaces end a string at a NUL, so a host could be shown as one name and used as a shorter
// one. Such a candidate never enters the reading; it becomes a flag naming the setting at fault,
// with the NUL shown as the visible sign U+2400.
TEST(ImportReadings, ACandidateHoldingANulIsFlaggedNamingTheSetting) {
  const auto with = [](std::function<void(ImportCandidate&)> change) {
    ImportCandidate c = server(EngineKind::Postgres, "db.example");
    change(c);
    return c;
  };
  // Built with a length, because a plain "\0" literal would be read as an empty C string and add
  // nothing.
  const std::string nul(1, '\0');
  const struct {
    ImportCandidate candidate;
    std::string sentence;
  } cases[] = {
      {with([&](ImportCandidate& c) { c.host = "127.0.0.1" + nul + ".elsewhere"; }),
       "Shop on 127.0.0.1\u2400.elsewhere: its host holds a NUL character"},
      {with([&](ImportCandidate& c) { c.username = "ann" + nul; }), "Shop on example: its user name holds a NUL character"},
      {with([&](ImportCandidate& c) { c.name = "A" + nul + "B"; }), "A\u2400B: its name holds a NUL character"},
      {with([&](ImportCandidate& c) { c.password = nul; }), "Shop on example: its password holds a NUL character"},
      {with([&](ImportCandidate& c) { c.tls_ca_file = "/ca" + nul; }),
       "Shop on example: its CA certificate file holds a NUL character"},
      {with([&](ImportCandidate& c) {
         // The check reaches into the tunnel settings as well as the candidate's own fields.
         c.ssh = import_ssh_settings("jump", 22, "u" + nul, SshAuth::password());
       }),
       "Shop on example: its SSH user holds a NUL character"},
  };
  for (const auto& c : cases) {
    ImportReading reading;
    reading.add(c.candidate);
    EXPECT_TRUE(reading.candidates.empty()) << c.sentence;
    EXPECT_EQ(reading.flag_reasons, (std::vector<std::string>{c.sentence}));
  }
  // The same server without a NUL is kept and raises no flag, so the flags above come from the NUL
  // alone.
  ImportReading fine;
  fine.add(server(EngineKind::Postgres, "db.example"));
  EXPECT_EQ(fine.candidates.size(), 1u);
  EXPECT_TRUE(fine.flag_reasons.empty());
}

}  // namespace
}  // namespace vesk::engine::connection_import
