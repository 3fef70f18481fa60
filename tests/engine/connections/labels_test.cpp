/*
 * Checks how labels are loaded and which label and rules a database ends up with. Tests write raw
 * JSON under the keys labels and labels.assigned, add rows for single databases, and then ask the
 * engine for the outcome. Stored entries replace or extend the four built-ins, and assignments tie
 * a label id to a connection and a database name. A database's row, its assigned label and the
 * connection's own fields together settle the effective label. Later tests follow that choice
 * through connection keys, open handles and session environments.
 */
#include "engine/connections/labels.h"

#include <gtest/gtest.h>

#include "engine/connections/database_labels.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class LabelsTest : public test::EngineFixture {
 protected:
  // Stores the text as given, without going through save_label, so a test can plant entries that
  // are malformed or repeated.
  void put_text(std::string_view key, std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, key, text));
  }
  // Changes the cached setting in place, under the mutex that guards it, without saving it. Labels
  // loaded afterwards see the new value.
  void set_prod_read_only(bool on) {
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.safety.open_prod_read_only = on;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Label& label : load_labels(engine())) out.push_back(label.id + ":" + label.name);
    return out;
  }
};

constexpr const char* custom_strict =
    R"({"id":"l-1","name":"Payments","color":"Red","rules":{"strict_tls":true,"read_only":true}})";

TEST_F(LabelsTest, BuiltInLabelsComeFirstAndProdFollowsTheSetting) {
  const auto labels = load_labels(engine());
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(names(), (std::vector<std::string>{"dev:Dev", "qa:QA", "prod:Prod", "local:Local"}));
  EXPECT_EQ(labels[0].color, LabelColor::Green);
  EXPECT_EQ(labels[3].rules.drop, LabelDropRule::Never);
  EXPECT_TRUE(labels[2].rules.read_only);
  EXPECT_TRUE(labels[2].rules.strict_tls);
  EXPECT_EQ(labels[2].rules.drop, LabelDropRule::Always);
  for (const Label& label : labels) EXPECT_TRUE(label.builtin);
  set_prod_read_only(false);
  EXPECT_FALSE(find_label_by_id(engine(), "prod")->rules.read_only);
  EXPECT_EQ(label_rules_by_id(engine(), std::nullopt), LabelRules{});
  // Ids are matched by case, so Prod is unknown here and gets the default rules, as a missing id
  // does.
  EXPECT_EQ(label_rules_by_id(engine(), "Prod"), LabelRules{});
}

TEST_F(LabelsTest, StoredEntriesOverrideBuiltInsWholeAndTheRestFollowInOrder) {
  put_text("labels", std::string("[") + custom_strict +
                         R"(,{"id":"prod","name":"Live","rules":{}},{"id":"Prod","name":"Custom","rules":{"warning":true},"x":1},)"
                         R"({"id":"prod","name":"Second","rules":{}}])");
  // prod keeps its built-in position under the stored name Live, and the second prod entry is
  // dropped because the first one counts. Prod differs in case, so it is a separate custom label,
  // and its unknown member x is ignored.
  EXPECT_EQ(names(), (std::vector<std::string>{"dev:Dev", "qa:QA", "prod:Live", "local:Local", "l-1:Payments",
                                               "Prod:Custom"}));
  const Label prod = *find_label_by_id(engine(), "prod");
  EXPECT_TRUE(prod.builtin);
  // The stored rules replace Prod's, the read-only setting included.
  EXPECT_EQ(prod.rules, LabelRules{});
  EXPECT_FALSE(find_label_by_id(engine(), "Prod")->builtin);
  EXPECT_EQ(find_label_by_id(engine(), "l-1")->color, LabelColor::Red);
}

TEST_F(LabelsTest, OneBadEntryMakesTheWholeDocumentEmpty) {
  // The rows break the document in turn by a missing rules object, an unknown color, an unknown
  // drop value, a number in place of a boolean, an object in place of the array, and text that is
  // not JSON.
  for (const char* bad : {R"([{"id":"l-1","name":"A"}])", R"([{"id":"l-1","name":"A","color":"Orange","rules":{}}])",
                          R"([{"id":"l-1","name":"A","rules":{"drop":"sometimes"}}])",
                          R"([{"id":"l-1","name":"A","rules":{"warning":1}}])", R"({"id":"l-1"})", "nonsense"}) {
    SCOPED_TRACE(bad);
    // A good document goes in first, so the empty result below must come from the bad text and not
    // from a store that had nothing.
    put_text("labels", std::string("[") + custom_strict + "]");
    ASSERT_EQ(read_labels_doc(*store_).size(), 1u);
    put_text("labels", bad);
    EXPECT_TRUE(read_labels_doc(*store_).empty());
    EXPECT_EQ(load_labels(engine()).size(), 4u);
  }
}

TEST_F(LabelsTest, AssignmentKeysUseTheIdAndTheTrimmedName) {
  // The connection is cut at its first @, so abc@x@y gives abc, and the parts are joined by the
  // control character 1F. Trimming also removes a no-break space. In the C++ literal the escape
  // ends at s because s is no hex digit; a name starting with a to f would be read into it.
  EXPECT_EQ(label_assignment_key("abc@x@y", " sales\u00a0"), "abc\x1fsales");
  put_text("labels.assigned", R"({"abc\u001fsales":"l-1"})");
  EXPECT_EQ(assigned_label_of(engine(), "abc@other", "  sales "), "l-1");
  EXPECT_FALSE(assigned_label_of(engine(), "abc", "stock"));
  // One value that is not a string empties the whole map.
  put_text("labels.assigned", R"({"abc\u001fsales":1})");
  EXPECT_TRUE(read_label_assignments(*store_).empty());
}

TEST_F(LabelsTest, EffectiveLabelPrecedence) {
  put_text("labels", std::string("[") + custom_strict + R"(,{"id":"l-2","name":"Open","rules":{}}])");
  put_text("labels.assigned", R"({"srv\u001fassigned":"l-1","srv\u001fplain":"l-2"})");
  SavedConnection srv = postgres("srv");
  srv.env = Environment::Qa;
  save_connection(srv);
  // Saved without a database, it starts with the legacy environment flag.
  raw_->exec("UPDATE connections SET legacy_env_pending = 0");
  // The copy is not saved. It shares the id srv, so the same assignments and legacy flag apply,
  // and just the in-memory read_only differs.
  SavedConnection srv_ro = srv;
  srv_ro.read_only = true;

  // Both rows say Prod. The first has no read-only flag of its own, so the label decides; the
  // second sets the flag to false.
  const DatabaseSettings prod_row{"db", Environment::Prod, std::nullopt, false};
  const DatabaseSettings prod_writable{"db", Environment::Prod, false, false};
  struct Case {
    const char* what;
    const SavedConnection* connection;
    std::optional<std::string> database;
    DatabaseRowArgument row;
    EffectiveLabel expected;
  };
  // In the first case the flag is true because open_prod_read_only starts on, which makes the Prod
  // label read-only. The case for plain shows that a label without read_only does not clear the
  // connection's flag.
  const std::vector<Case> cases = {
      {"a row's environment takes its label's read-only rule", &srv, "db", prod_row, {Environment::Prod, true}},
      {"a row's own flag wins over its label and the connection", &srv_ro, "db", prod_writable,
       {Environment::Prod, false}},
      {"an assigned label without a row", &srv, "assigned", NoRow{}, {std::nullopt, true}},
      {"an assigned label that asks nothing keeps the connection's flag", &srv_ro, "plain", NoRow{},
       {std::nullopt, true}},
      {"no row, no label, no legacy flag", &srv, "other", NoRow{}, {std::nullopt, false}},
      {"no database name reads no row", &srv, "  ", RowNotRead{}, {std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(effective_database_label(engine(), *c.connection, c.database, c.row), c.expected);
  }

  // The row is read when the caller has not, with the name trimmed.
  ASSERT_TRUE(store_->update_connection_database("srv", "db", Environment::Dev, true));
  EXPECT_EQ(effective_database_label(engine(), srv, std::string(" db ")), (EffectiveLabel{Environment::Dev, true}));
  // A connection saved before databases had rows keeps its environment.
  raw_->exec("UPDATE connections SET legacy_env_pending = 1 WHERE id = 'srv'");
  // Qa is the environment saved with the connection, which counts again once the pending flag is
  // set; true comes from the read_only of srv_ro.
  EXPECT_EQ(effective_database_label(engine(), srv_ro, std::nullopt), (EffectiveLabel{Environment::Qa, true}));

  SavedConnection file = postgres("file");
  file.engine = core::EngineKind::Sqlite;
  file.env = Environment::Local;
  // For SQLite the connection's own environment counts, even though the caller passes a Prod row.
  EXPECT_EQ(effective_database_label(engine(), file, "assigned", prod_row), (EffectiveLabel{Environment::Local, false}));
}

TEST_F(LabelsTest, StrictTlsComesFromRowsOrAssignments) {
  put_text("labels", std::string("[") + custom_strict + "]");
  EXPECT_FALSE(connection_requires_strict_tls(engine(), "srv"));
  // The srvx entry checks that ids are compared whole: srvx2 starts with srvx but gets nothing
  // from it. srv@pay is reduced to srv first.
  put_text("labels.assigned", R"({"srv\u001fpay":"l-1","srvx\u001fpay":"l-1"})");
  EXPECT_TRUE(connection_requires_strict_tls(engine(), "srv@pay"));
  EXPECT_FALSE(connection_requires_strict_tls(engine(), "srvx2"));
  save_connection(postgres("other"));
  ASSERT_TRUE(store_->update_connection_database("other", "live", Environment::Prod, std::nullopt));
  EXPECT_TRUE(connection_requires_strict_tls(engine(), "other"));
}

TEST_F(LabelsTest, KeysAndHandlesGetTheirLabels) {
  put_text("labels", R"([{"id":"l-1","name":"Payments","rules":{"warning":true}},{"id":"qa","name":"Staging","rules":{}}])");
  put_text("labels.assigned", R"({"srv\u001fpay":"l-1"})");
  SavedConnection srv = postgres("srv");
  srv.database = "pay";
  save_connection(srv);
  ASSERT_TRUE(store_->update_connection_database("srv", "app", Environment::Prod, std::nullopt));
  ASSERT_TRUE(store_->update_connection_database("srv", "stage", Environment::Qa, std::nullopt));
  SavedConnection file = postgres("file");
  file.engine = core::EngineKind::Sqlite;
  file.env = Environment::Local;
  save_connection(file);
  SavedConnection bare = postgres("bare");
  save_connection(bare);

  // No current database is set yet, so the saved database pay is looked up and its assignment
  // gives l-1.
  EXPECT_EQ(connection_label_id(engine(), "srv"), "l-1");
  EXPECT_EQ(current_database_label(engine(), "file"), "local");
  EXPECT_FALSE(connection_label_id(engine(), "bare"));
  // Only an owner's assignment counts as the key's assigned label.
  EXPECT_EQ(connection_assigned_label_id(engine(), "srv"), "l-1");
  EXPECT_FALSE(connection_assigned_label_id(engine(), "file"));
  EXPECT_FALSE(connection_assigned_label_id(engine(), "bare"));
  EXPECT_EQ(label_rules_for_connection(engine(), "bare"), LabelRules{});
  EXPECT_TRUE(label_rules_for_connection(engine(), "srv").warning);
  // The run-time database takes the place of the saved one. app has a Prod row and no assignment,
  // so the label id is prod and the assigned id is empty.
  engine().sessions->set_current_database("srv", "app");
  EXPECT_EQ(connection_label_id(engine(), "srv"), "prod");
  EXPECT_FALSE(connection_assigned_label_id(engine(), "srv"));

  struct Case {
    const char* what;
    std::uint64_t handle;
    const SavedConnection* connection;
    std::optional<std::string> database;
    std::optional<std::string> title;
  };
  // The stored qa entry is named Staging, so stage, whose row says Qa, shows that title. Prod and
  // Local keep their built-in names and show none.
  const std::vector<Case> cases = {
      {"an owner's label shows its name", 1, &srv, "pay", "Payments"},
      {"Prod still named Prod shows no title", 2, &srv, "app", std::nullopt},
      {"a renamed built-in label shows its name", 3, &srv, "stage", "Staging"},
      {"SQLite takes its environment's label", 4, &file, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    insert_open_handle(engine(), c.handle, *c.connection, c.database);
    auto context = connection_env_title(engine(), c.handle);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->title, c.title);
    EXPECT_EQ(context->handle, c.handle);
    EXPECT_FALSE(context->locked);
    EXPECT_EQ(context->connection.id, c.connection->id);
  }
  EXPECT_TRUE(connection_env_title(engine(), 1)->rules.warning);
  EXPECT_EQ(connection_env_title(engine(), 2)->env, Environment::Prod);

  EXPECT_EQ(connection_env_title(engine(), 9).error(), "That connection is closed");
  auto& table = engine().sessions->handles();
  {
    std::lock_guard guard(table.mutex);
    table.records.at(2).lost = true;
  }
  EXPECT_EQ(connection_env_title(engine(), 2).error(), "The connection to the database was lost");
}

TEST_F(LabelsTest, SessionEnvironmentsFollowTheirDatabases) {
  SavedConnection srv = postgres("srv");
  save_connection(srv);
  ASSERT_TRUE(save_open_databases(*store_, {{"srv", "side"}}));
  insert_open_handle(engine(), 1, srv, std::string("main"));
  insert_open_handle(engine(), 2, saved_connection_for_database(srv, "side"), std::string("side"));
  // The rows are written after the handles are in the table, so the sessions learn the
  // environments from refresh_session_envs. The call names srv alone, yet it must also reach
  // handle 2, which belongs to the connection derived for side.
  ASSERT_TRUE(store_->update_connection_database("srv", "main", Environment::Prod, std::nullopt));
  ASSERT_TRUE(store_->update_connection_database("srv", "side", Environment::Local, std::nullopt));
  refresh_session_envs(engine(), "srv");
  EXPECT_EQ(open_session_database(engine(), 1)->environment, Environment::Prod);
  EXPECT_EQ(open_session_database(engine(), 2)->environment, Environment::Local);
  // Only the environment changes; the read-only flag waits for a reopen.
  EXPECT_FALSE(open_session_database(engine(), 1)->read_only);
}

}  // namespace
}  // namespace vesk::engine
