/*
 * Keeps the list of saved tunnels as a JSON body with a revision number in the row with id 1 of
 * tunnel_catalog. load_tunnel_catalog reads both and parses the body; a caller changes the list in
 * memory, encodes it and hands it to write_tunnel_catalog with the revision it loaded. That write
 * compares revisions inside a transaction and reports a conflict instead of overwriting a newer
 * list. set_tunnel_wanted runs this whole cycle and repeats it on a conflict. One faulty entry
 * makes the whole body unreadable.
 */
#include "server/tunnel/tunnel_catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/reader_messages.h"
#include "base/json/writer.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::server {

namespace json = base::json;

namespace {

constexpr int kWantedAttempts = 8;

// The order counts: read_config reads the first six as texts by index and the last two as ports,
// so a new text key belongs before remotePort and needs a slot in its texts array.
constexpr std::array<std::string_view, 8> kConfigKeys = {"provider", "name",   "profile",    "region",
                                                         "target",   "host",   "remotePort", "localPort"};

core::VeskError body_error(std::string message) { return core::VeskError::other(std::move(message)); }

// A record's key given twice is refused rather than silently collapsed to
// its last value: the body is written by this program, so a repeat means
// damage.
std::optional<std::string> repeated_key(const json::Object& object) {
  if (!object.has_repeated_key()) return std::nullopt;
  for (const auto& member : object) {
    if (member.repeated()) return json::duplicate_field(member.key());
  }
  return std::nullopt;
}

core::Result<std::string> read_text(const json::Value& value) {
  auto text = json::read_string(value);
  if (!text) return core::fail(body_error(text.error().message()));
  return std::string(*text);
}

// Read as a number of a known range, so an out-of-range port is named with
// its value rather than as an unreadable number.
core::Result<std::uint16_t> read_port(const json::Value& value) {
  auto port = json::read_u16(value, json::Route::Held);
  if (!port) return core::fail(body_error(port.error().message()));
  return *port;
}

// Each of the eight keys is required and no other is accepted. Repeats, unknown keys and missing
// keys are refused before a value is read, so the find calls below cannot return null.
core::Result<TunnelConfig> read_config(const json::Value& value) {
  if (!value.is_object()) {
    return core::fail(body_error(json::invalid_type(json::describe_found(value), "struct TunnelConfig")));
  }
  const auto& object = value.as_object();
  if (auto repeated = repeated_key(object)) return core::fail(body_error(std::move(*repeated)));
  for (const auto& member : object) {
    bool known = false;
    for (const auto key : kConfigKeys) known = known || key == member.key();
    if (!known) return core::fail(body_error(json::unknown_field(member.key(), json::name_list(kConfigKeys))));
  }
  for (const auto key : kConfigKeys) {
    if (!object.contains(key)) return core::fail(body_error(json::missing_field(key)));
  }
  TunnelConfig config;
  // Paired with kConfigKeys by position: index 3 is "region" there and config.region here. A
  // shifted entry would fill the wrong field without an error.
  std::string* texts[] = {&config.provider, &config.name, &config.profile,
                          &config.region,   &config.target, &config.host};
  for (std::size_t i = 0; i < 6; ++i) {
    auto text = read_text(*object.find(kConfigKeys[i]));
    if (!text) return core::fail(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto remote = read_port(*object.find("remotePort"));
  if (!remote) return core::fail(std::move(remote.error()));
  auto local = read_port(*object.find("localPort"));
  if (!local) return core::fail(std::move(local.error()));
  config.remote_port = *remote;
  config.local_port = *local;
  return config;
}

core::Result<SavedTunnel> read_entry(const json::Value& value) {
  if (!value.is_object()) {
    return core::fail(body_error(json::invalid_type(json::describe_found(value), "struct SavedTunnel")));
  }
  const auto& object = value.as_object();
  if (auto repeated = repeated_key(object)) return core::fail(body_error(std::move(*repeated)));
  // Required here, but unlike in read_config other keys are passed over without a fault.
  for (const std::string_view key : {"id", "config", "wanted"}) {
    if (!object.contains(key)) return core::fail(body_error(json::missing_field(key)));
  }
  SavedTunnel entry;
  auto id = read_text(*object.find("id"));
  if (!id) return core::fail(std::move(id.error()));
  entry.id = std::move(*id);
  auto config = read_config(*object.find("config"));
  if (!config) return core::fail(std::move(config.error()));
  entry.config = std::move(*config);
  auto wanted = json::read_bool(*object.find("wanted"));
  if (!wanted) return core::fail(body_error(wanted.error().message()));
  entry.wanted = *wanted;
  return entry;
}

// Folds A to Z and leaves the other bytes alone, so "Prod" matches "prod", while É and é differ.
// Letters keep their length when folded, so a size difference settles it.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Needs a transaction already open on db. Commits it on success; on a conflict or an error before
// the commit it returns without closing it, and write_tunnel_catalog rolls back.
engine::StoreResult<CatalogWrite> write_in_transaction(sqlite3* db, std::int64_t expected_revision,
                                                       std::string_view body) {
  VESK_STORE_TRY(select, engine::SqliteStatement::prepare(db, "SELECT revision FROM tunnel_catalog WHERE id = 1"));
  VESK_STORE_TRY(has_row, select.step());
  std::int64_t stored = 0;
  if (has_row) {
    VESK_STORE_TRY(revision, select.integer(0));
    stored = revision;
  }
  // stored stays 0 when there is no row, so a first write expects 0 and creates revision 1. With 5
  // stored and 4 expected, the result is a conflict carrying 5.
  if (stored != expected_revision) return CatalogWrite{true, stored};
  if (expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return engine::store_fail(engine::StoreError::out_of_range("tunnel revision"));
  }
  VESK_STORE_TRY(upsert, engine::SqliteStatement::prepare(
                             db,
                             "INSERT INTO tunnel_catalog(id, revision, body) VALUES (1, ?1, ?2) "
                             "ON CONFLICT(id) DO UPDATE SET revision = ?1, body = ?2"));
  auto bound = upsert.bind_int(1, expected_revision + 1);
  if (bound) bound = upsert.bind_text(2, body);
  if (bound) bound = upsert.run();
  if (!bound) return engine::store_fail(std::move(bound.error()));
  if (auto committed = engine::sqlite_exec(db, "COMMIT"); !committed) {
    return engine::store_fail(std::move(committed.error()));
  }
  return CatalogWrite{false, expected_revision + 1};
}

}  // namespace

core::Result<std::vector<SavedTunnel>> read_tunnel_catalog_body(std::string_view body) {
  auto parsed = json::parse_located(body);
  if (!parsed) return core::fail(body_error(parsed.error().message()));
  if (!parsed->is_array()) {
    return core::fail(body_error(json::invalid_type(json::describe_found(*parsed), "a sequence")));
  }
  std::vector<SavedTunnel> tunnels;
  tunnels.reserve(parsed->as_array().size());
  for (const auto& value : parsed->as_array()) {
    auto entry = read_entry(value);
    if (!entry) return core::fail(std::move(entry.error()));
    tunnels.push_back(std::move(*entry));
  }
  return tunnels;
}

core::Result<TunnelCatalog> load_tunnel_catalog(engine::Store& store) {
  TunnelCatalog catalog;
  // Used when there is no row, so that case goes through the same reader and gives an empty list.
  std::string body = "[]";
  {
    // The lock ends with this block, before the body is parsed, so parsing does not hold up other
    // users of the store.
    auto held = store.lock();
    // A lambda, so that the early returns of VESK_STORE_TRY carry the store's error type; it is
    // converted once below.
    auto read = [&]() -> engine::StoreResult<void> {
      VESK_STORE_TRY(stmt,
                     engine::SqliteStatement::prepare(held.db(), "SELECT revision, body FROM tunnel_catalog WHERE id = 1"));
      VESK_STORE_TRY(has_row, stmt.step());
      if (!has_row) return {};
      VESK_STORE_TRY(revision, stmt.integer(0));
      VESK_STORE_TRY(text, stmt.text(1));
      catalog.revision = revision;
      body = std::move(text);
      return {};
    };
    if (auto done = read(); !done) return core::fail(engine::engine_error_from_state_error(done.error()));
  }
  auto tunnels = read_tunnel_catalog_body(body);
  if (!tunnels) return core::fail(std::move(tunnels.error()));
  catalog.tunnels = std::move(*tunnels);
  return catalog;
}

// Writes exactly the keys read_entry and read_config require. A key left out here would make the
// next load fail.
core::Result<std::string> encode_tunnel_catalog(const std::vector<SavedTunnel>& tunnels) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& entry : tunnels) {
    const auto& c = entry.config;
    writer.begin_object().key("id").string(entry.id).key("config").begin_object();
    writer.key("provider").string(c.provider).key("name").string(c.name).key("profile").string(c.profile);
    writer.key("region").string(c.region).key("target").string(c.target).key("host").string(c.host);
    writer.key("remotePort").integer(c.remote_port).key("localPort").integer(c.local_port);
    writer.end_object().key("wanted").boolean(entry.wanted).end_object();
  }
  writer.end_array();
  return out;
}

engine::StoreResult<CatalogWrite> write_tunnel_catalog(engine::Store& store, std::int64_t expected_revision,
                                                       std::string_view body) {
  auto held = store.lock();
  sqlite3* db = held.db();
  // IMMEDIATE takes SQLite's write lock before the revision is read. A plain BEGIN would ask for
  // it only at the upsert, which could then fail as busy if another connection had got there
  // first.
  if (auto begun = engine::sqlite_exec(db, "BEGIN IMMEDIATE"); !begun) return engine::store_fail(std::move(begun.error()));
  auto outcome = write_in_transaction(db, expected_revision, body);
  // Only a committed write leaves the transaction closed; a failed COMMIT may
  // leave it open, and a conflict always does.
  if ((!outcome || outcome->conflict) && sqlite3_get_autocommit(db) == 0) {
    (void)engine::sqlite_exec(db, "ROLLBACK");
  }
  return outcome;
}

// The pointer leads into tunnels and is good while that vector is unchanged. Order decides between
// entries: a first one named "b" wins over a second one whose id is "b".
const SavedTunnel* find_saved_tunnel(const std::vector<SavedTunnel>& tunnels, std::string_view key) {
  for (const auto& entry : tunnels) {
    if (entry.id == key || ascii_equal_folded(entry.config.name, key)) return &entry;
  }
  return nullptr;
}

core::Result<void> set_tunnel_wanted(engine::Store& store, std::string_view key, bool wanted) {
  for (int attempt = 0; attempt < kWantedAttempts; ++attempt) {
    auto catalog = load_tunnel_catalog(store);
    if (!catalog) return core::fail(std::move(catalog.error()));
    // find_saved_tunnel returns a pointer to const, so the entry is found again by address to get
    // one that can be changed. A null pointer equals no entry's address and ends as not found.
    auto it = std::find_if(catalog->tunnels.begin(), catalog->tunnels.end(),
                           [found = find_saved_tunnel(catalog->tunnels, key)](const SavedTunnel& t) { return &t == found; });
    if (it == catalog->tunnels.end()) return core::fail(core::VeskError::other(std::string(kNoTunnelWithKey)));
    if (it->wanted == wanted) return {};
    it->wanted = wanted;
    auto body = encode_tunnel_catalog(catalog->tunnels);
    if (!body) return core::fail(std::move(body.error()));
    // The revision comes from the same load as the list, so a write by someone else since then
    // shows up as a conflict, and the loop starts again from a fresh load. Other failures are
    // returned at once.
    auto written = write_tunnel_catalog(store, catalog->revision, *body);
    if (!written) return core::fail(engine::engine_error_from_state_error(written.error()));
    if (!written->conflict) return {};
  }
  return core::fail(core::VeskError::other(std::string(kCatalogChangedConcurrently)));
}

}  // namespace vesk::server
