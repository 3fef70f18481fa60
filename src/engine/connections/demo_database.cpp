/*
 * Creates or upgrades the demo SQLite file, then finds or stores the saved connection for it and
 * records that connection in the UI preferences. open_demo_database drives these steps under one
 * process-wide lock; make_demo_file opens the file and wraps bring_up_to_date in a transaction.
 * The file's own user_version tells which scripts still have to run. Schema errors travel as
 * SchemaFailure and become a VeskError in make_demo_file. The file comes first, so a connection is
 * stored only once its database is ready.
 */
#include "engine/connections/demo_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/text/random_uuid.h"
#include "base/text/utf8.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/store_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// Must equal the user_version that the last script writes, now the 2 at the end of
// additions_script. A file with a higher number is refused, so a new schema step needs a higher
// value here, a script that writes it and a branch in bring_up_to_date.
constexpr int current_version = 2;

// The base schema and its data in one script; `n` runs from 1 to each
// table's row count.
constexpr std::string_view base_script = R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  plan TEXT NOT NULL DEFAULT 'free',
  age INTEGER,
  country TEXT NOT NULL,
  active BOOLEAN NOT NULL DEFAULT 1,
  phone TEXT,
  preferences JSON NOT NULL,
  created_at TIMESTAMP NOT NULL
);
CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  category TEXT NOT NULL,
  price DECIMAL(10, 2) NOT NULL,
  stock INTEGER NOT NULL,
  description TEXT
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  status TEXT NOT NULL,
  total DECIMAL(10, 2) NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'USD',
  note TEXT,
  created_at TIMESTAMP NOT NULL
);
CREATE TABLE order_items (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  quantity INTEGER NOT NULL,
  unit_price DECIMAL(10, 2) NOT NULL
);
CREATE INDEX orders_user_id ON orders(user_id);
CREATE INDEX order_items_order_id ON order_items(order_id);

WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 100),
first_names(i, v) AS (VALUES (0, 'Zaza'), (1, 'Amara'), (2, 'Kenji'), (3, 'Léa'), (4, 'Tomás'), (5, 'Priya'),
  (6, 'Noah'), (7, 'Ines'), (8, 'Omar'), (9, 'Freya'), (10, 'Ravi'), (11, 'Mei'), (12, 'Jonah'), (13, 'Sofia'),
  (14, 'Kofi'), (15, 'Yara'), (16, 'Lars'), (17, 'Nadia'), (18, 'Eli'), (19, 'Ruv')),
family_names(i, v) AS (VALUES (0, 'Dezod'), (1, 'Okafor'), (2, 'Tanaka'), (3, 'Moreau'), (4, 'Silva'),
  (5, 'Patel'), (6, 'Lindqvist'), (7, 'Haddad'), (8, 'Novak'), (9, 'Zira')),
countries(i, v) AS (VALUES (0, 'Israel'), (1, 'United States'), (2, 'Japan'), (3, 'France'), (4, 'Brazil'),
  (5, 'United Kingdom'), (6, 'India'), (7, 'Canada'))
INSERT INTO users (id, name, email, plan, age, country, active, phone, preferences, created_at)
SELECT n,
  (SELECT v FROM first_names WHERE i = (n - 1) % 20) || ' ' || (SELECT v FROM family_names WHERE i = (n - 1) / 10),
  'user' || n || '@example.com',
  CASE n % 4 WHEN 0 THEN 'enterprise' WHEN 1 THEN 'free' ELSE 'pro' END,
  CASE WHEN n % 9 = 0 THEN NULL ELSE 20 + n % 45 END,
  (SELECT v FROM countries WHERE i = n % 8),
  CASE WHEN n % 7 = 0 THEN 0 ELSE 1 END,
  CASE WHEN n % 3 = 0 THEN NULL ELSE '+1-202-555-' || printf('%04d', n) END,
  json_object('theme', CASE WHEN n % 2 = 0 THEN 'dark' ELSE 'light' END,
              'newsletter', json(CASE WHEN n % 3 = 0 THEN 'false' ELSE 'true' END),
              'interests', json_array('design', 'technology')),
  datetime('2026-01-01 00:00:00', '+' || n || ' days', '+' || (n % 24) || ' hours')
FROM seq;

WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 24),
names(i, v) AS (VALUES (1, 'Studio notebook'), (2, 'Canvas tote'), (3, 'Ceramic mug'), (4, 'Desk lamp'),
  (5, 'Wireless keyboard'), (6, 'Travel bottle'), (7, 'Wool scarf'), (8, 'Cotton tee'), (9, 'Leather wallet'),
  (10, 'Reading light'), (11, 'Laptop sleeve'), (12, 'Desk organizer'), (13, 'Espresso cup'),
  (14, 'Mechanical pencil'), (15, 'USB-C hub'), (16, 'Plant pot'), (17, 'Bluetooth speaker'), (18, 'Linen apron'),
  (19, 'Sketchbook'), (20, 'Phone stand'), (21, 'Travel pouch'), (22, 'Wall clock'), (23, 'Tea infuser'),
  (24, 'Cozy blanket'))
INSERT INTO products (id, name, category, price, stock, description)
SELECT n, (SELECT v FROM names WHERE i = n),
  CASE n % 4 WHEN 0 THEN 'Stationery' WHEN 1 THEN 'Accessories' WHEN 2 THEN 'Home' ELSE 'Electronics' END,
  round(8.50 + 3.25 * n, 2), 12 + 7 * n,
  CASE WHEN n % 5 = 0 THEN NULL ELSE 'Thoughtfully made for everyday use.' END
FROM seq;

WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 400)
INSERT INTO orders (id, user_id, status, note, created_at)
SELECT n, 1 + (7 * n) % 100,
  CASE n % 4 WHEN 0 THEN 'delivered' WHEN 1 THEN 'shipped' WHEN 2 THEN 'processing' ELSE 'cancelled' END,
  CASE WHEN n % 11 = 0 THEN 'Gift order, please leave out the receipt.' END,
  datetime('2026-05-01 00:00:00', '+' || (n % 150) || ' days', '+' || (n % 24) || ' hours')
FROM seq;

WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 800)
INSERT INTO order_items (id, order_id, product_id, quantity, unit_price)
SELECT n, 1 + (n - 1) / 2, 1 + (5 * n) % 24, 1 + n % 3, (SELECT price FROM products WHERE id = 1 + (5 * n) % 24)
FROM seq;

UPDATE orders SET total = round((SELECT sum(quantity * unit_price) FROM order_items WHERE order_id = orders.id), 2);
PRAGMA user_version = 1;
)sql";

// Stands apart from additions_script because SQLite has no IF NOT EXISTS for ADD COLUMN;
// has_line_total is its guard instead. It is VIRTUAL because ALTER TABLE cannot add a STORED
// generated column. Order item 1 has quantity 2 of product 6 at 28.00, so its line_total reads 56.
constexpr std::string_view line_total_column =
    "ALTER TABLE order_items ADD COLUMN line_total DECIMAL(10,2) GENERATED ALWAYS AS (quantity * unit_price) VIRTUAL";

// Every statement guarded, so it also completes a file that has part of it.
constexpr std::string_view additions_script = R"sql(
CREATE INDEX IF NOT EXISTS users_plan_active ON users(plan, active);
CREATE INDEX IF NOT EXISTS order_items_product_id ON order_items(product_id);
CREATE VIEW IF NOT EXISTS active_users AS
  SELECT id, name, email, plan, country FROM users WHERE active = 1;
CREATE VIEW IF NOT EXISTS customer_revenue AS
  SELECT users.id AS id, users.name AS name, count(orders.id) AS order_count,
         round(coalesce(sum(orders.total), 0), 2) AS revenue
  FROM users LEFT JOIN orders ON orders.user_id = users.id
  GROUP BY users.id, users.name;
CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  action TEXT NOT NULL,
  changed_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TRIGGER IF NOT EXISTS users_audit_update AFTER UPDATE OF name, email, plan ON users
BEGIN
  INSERT INTO audit_log (user_id, action) VALUES (NEW.id, 'Customer details updated');
END;
CREATE TABLE IF NOT EXISTS wishlists (
  user_id INTEGER NOT NULL REFERENCES users(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  priority INTEGER NOT NULL DEFAULT 3 CHECK(priority BETWEEN 1 AND 5),
  note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (user_id, product_id)
);
CREATE TABLE IF NOT EXISTS wishlist_notes (
  user_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (user_id, product_id),
  FOREIGN KEY (user_id, product_id) REFERENCES wishlists(user_id, product_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS wishlists_high_priority ON wishlists(priority DESC) WHERE priority > 3;
INSERT OR IGNORE INTO wishlists (user_id, product_id, priority, note) VALUES
  (1, 1, 5, 'For the home office'), (1, 2, 3, ''), (2, 5, 4, 'Birthday idea');
INSERT OR IGNORE INTO wishlist_notes (user_id, product_id, body) VALUES
  (1, 1, 'A composite reference stores both the customer and product key.'),
  (2, 5, 'Use Links to follow this note back to its wishlist entry.');
PRAGMA user_version = 2;
)sql";

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// The schema step's failure: the newer-version refusal as it is, anything
// else after "Could not create the demo database: ".
struct SchemaFailure {
  std::string message;
  // Set only by the version check in bring_up_to_date; it makes make_demo_file pass the message on
  // without its prefix.
  bool newer = false;
};

// Runs the statements in order and stops at the first that fails. Those before it have already
// taken effect, so undoing them is left to the caller's transaction. The copy into a std::string
// supplies the terminating null that sqlite3_exec needs.
std::expected<void, SchemaFailure> exec(sqlite3* db, std::string_view sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &error) == SQLITE_OK) return {};
  // The text belongs to SQLite, so it is copied before it is freed. It can be null even on
  // failure, hence the second source; sqlite3_free accepts null.
  std::string message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return std::unexpected(SchemaFailure{std::move(message)});
}

// Reads the number SQLite keeps in the database header. It is 0 in a new file, which is how
// bring_up_to_date recognises a database that still needs everything.
std::expected<std::int64_t, SchemaFailure> user_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(SchemaFailure{sqlite3_errmsg(db)});
  }
  const int rc = sqlite3_step(stmt);
  // Read before the finalize, which ends the row the value comes from.
  const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(SchemaFailure{sqlite3_errmsg(db)});
  return version;
}

std::expected<bool, SchemaFailure> has_line_total(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  // table_xinfo lists generated columns, which table_info leaves out. With the latter, line_total
  // would never be found and adding it again would fail as a duplicate column.
  if (sqlite3_prepare_v2(db, "PRAGMA table_xinfo(order_items)", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(SchemaFailure{sqlite3_errmsg(db)});
  }
  bool found = false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // The loop runs on after a match, so that rc ends as SQLITE_DONE or as a real error and the
    // check below can tell them apart.
    if (name && std::string_view(name) == "line_total") found = true;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::unexpected(SchemaFailure{sqlite3_errmsg(db)});
  return found;
}

// Walks the file up one version at a time: 0 runs both steps, 1 only the second, 2 none, and 3 is
// refused before anything is written. It expects the caller to hold a write transaction, because a
// failure halfway leaves the earlier statements in place until a rollback.
std::expected<void, SchemaFailure> bring_up_to_date(sqlite3* db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version > current_version) {
    return std::unexpected(SchemaFailure{"This demo database was created by a newer VESK", true});
  }
  if (*version == 0) {
    // Fits only a database without these tables, as its CREATE TABLE statements are unguarded.
    // Inside the script products come before order_items, which copy their prices, and order
    // totals are filled in last. Item n belongs to order 1 + (n - 1) / 2, so 800 items give each
    // of the 400 orders two; order 1 totals 56.00 + 132.75 = 188.75.
    if (auto done = exec(db, base_script); !done) return done;
    *version = 1;
  }
  if (*version == 1) {
    auto has_column = has_line_total(db);
    if (!has_column) return std::unexpected(has_column.error());
    // A version 1 file may already have the column, and adding it twice is an error.
    if (!*has_column) {
      if (auto done = exec(db, line_total_column); !done) return done;
    }
    // Ends by writing version 2, so the next call skips this branch. The wishlists rows go in
    // before the notes that refer to them, because foreign keys are enforced on this connection.
    if (auto done = exec(db, additions_script); !done) return done;
  }
  return {};
}

core::Result<void> make_demo_file(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const std::string path = file.native();
  // c_str() would end at an embedded null character and open a different file, so such a path
  // counts as one that cannot be opened.
  const int rc = path.find('\0') != std::string::npos
                     ? SQLITE_CANTOPEN
                     : sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before rc is checked, because sqlite3_open_v2 usually hands back a handle on failure
  // too, and that handle must be closed.
  Db db(raw);
  if (rc != SQLITE_OK) {
    // The handle is null when the path was refused above, so the text then comes from the code
    // alone.
    const std::string reason = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    return core::fail(other("Could not open the demo database: " + reason));
  }
  // Waits up to 5 seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(db.get(), 5000);
  std::expected<void, SchemaFailure> done = exec(db.get(), "PRAGMA foreign_keys = ON");
  // Takes the write lock before the version is read. With a plain BEGIN two processes could both
  // read 0 and both set out to run base_script; now the second waits and then reads 2.
  if (done) done = exec(db.get(), "BEGIN IMMEDIATE");
  if (done) done = bring_up_to_date(db.get());
  if (done) done = exec(db.get(), "COMMIT");
  if (!done) {
    // SQLite rolls back by itself on some errors, and a failure before BEGIN leaves nothing open,
    // so ROLLBACK runs only if a transaction remains. Its own result is dropped to keep the first
    // failure as the one reported.
    if (!sqlite3_get_autocommit(db.get())) (void)exec(db.get(), "ROLLBACK");
    if (done.error().newer) return core::fail(other(std::move(done.error().message)));
    return core::fail(other("Could not create the demo database: " + done.error().message));
  }
  return {};
}

// Makes a new id on each call, so it is used only when no saved connection points at the file.
SavedConnection demo_connection(const std::string& file) {
  SavedConnection c;
  c.id = base::new_random_uuid();
  c.name = "Demo shop";
  c.label = "Demo";
  c.env = Environment::Local;
  c.engine = core::EngineKind::Sqlite;
  c.file = file;
  c.ssl = SslMode::Off;
  return c;
}

}  // namespace

core::Result<DemoDatabase> open_demo_database(const EngineState& engine) {
  // Shared by all callers in the process. Without it two threads could both find no saved
  // connection and store one each.
  static std::mutex demo_lock;
  std::lock_guard held(demo_lock);

  const auto parent = engine.store->path().parent_path();
  // A store path that is a bare file name has an empty parent, which gives "./demo".
  const auto folder = (parent.empty() ? std::filesystem::path(".") : parent) / "demo";
  // The folder is open to its owner only. An existing one is normal from the second call on, but a
  // plain file of that name is still an error. mkdir makes one level, so the parent must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder))) {
    const std::error_code error(errno, std::system_category());
    return core::fail(other("Could not create the demo folder: " + error.message()));
  }
  const auto file = folder / "shop.sqlite";
  // Runs even when the connection is already saved, so a deleted file is made again and an older
  // one upgraded.
  if (auto made = make_demo_file(file); !made) return std::unexpected(std::move(made.error()));

  auto loaded = load_saved_connections(engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The search below and demo_connection must use this same text. If they differed, the search
  // would miss and each call would store another connection.
  const std::string file_text = base::to_valid_utf8(file.native());
  DemoDatabase demo;
  // Matches by engine and path, not by name or label, so a connection that was renamed is still
  // found and returned as it is.
  const auto existing = std::ranges::find_if(*loaded, [&](const SavedConnection& c) {
    return c.engine == core::EngineKind::Sqlite && c.file == file_text;
  });
  if (existing != loaded->end()) {
    demo.connection = *existing;
  } else {
    auto stored = store_saved_connection(engine, demo_connection(file_text), SecretChange::keep(),
                                         SecretChange::keep(), std::nullopt);
    if (!stored) return std::unexpected(std::move(stored.error()));
    demo.connection = std::move(stored->connection);
    demo.created = true;
  }

  // Kept in a named variable so it lasts until the function returns and covers the update below.
  auto saved_state = engine.sessions->lock_saved_state();
  const std::string group = connection_group_key(demo.connection);
  auto saved = update_ui_prefs(*engine.store, *engine.shell,
                               [&](UiPrefs& prefs) { show_new_connection(prefs, group, demo.connection.id); });
  // The file and the connection are already saved at this point. A repeated call finds them and
  // returns with created still false.
  if (!saved) return core::fail(other(std::move(saved.error())));
  return demo;
}

}  // namespace vesk::engine
