/*
 * Writes the starting SQL for a new object and finds the connection it is meant for. The handle is
 * resolved to its saved connection first, because the engine kind decides the default schema, the
 * quoting and the template. Names are trimmed and checked as plain text, and only then quoted for
 * the SQL, while the object reference handed back keeps them unquoted. The SQL is only returned
 * here, not run.
 */
#include "engine/designer/object_drafts.h"

#include <fmt/format.h>

#include <utility>

#include "base/text/white_space.h"
#include "core/dialect/quoting.h"
#include "engine/connections/connection_keys.h"
#include "engine/designer/catalog_entry_version.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

core::VeskError refusal(std::string message) { return core::VeskError(core::ErrorKind::Other, std::move(message)); }

// U+0000–U+001F, U+007F and U+0080–U+009F (C2 80 … C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as smaller than 0x20, so ordinary accented letters would be refused.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // The second byte decides: C2 85 is a control character, while C2 A0, a no-break space, is
    // not. The length test keeps the read inside the text when C2 is the last byte.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// PostgreSQL and SQLite have fixed defaults. For MySQL the schema is a database: the session's
// current one, then the saved connection's if not blank, else empty, which the caller accepts as
// no schema.
std::string default_schema(const EngineState& engine, std::uint64_t handle, const SavedConnection& connection) {
  switch (connection.engine) {
    case core::EngineKind::Postgres:
      return "public";
    case core::EngineKind::Sqlite:
      return "main";
    case core::EngineKind::MySql:
      break;
  }
  if (auto session = open_session_database(engine, handle); session && session->database) return *session->database;
  if (connection.database && !base::trim_white_space(*connection.database).empty()) return *connection.database;
  return {};
}

}  // namespace

core::Result<DraftConnection> resolve_draft_connection(const EngineState& engine, std::uint64_t handle,
                                                       std::string_view message) {
  std::optional<std::string> connection_id;
  for (auto& [open, id] : list_open_handles(engine)) {
    if (open == handle) connection_id = std::move(id);
  }
  if (!connection_id) return std::unexpected(core::VeskError(core::ErrorKind::Lost, std::string(message)));
  // An open handle can still have lost its session, so being in the list is not enough.
  if (editing_lock_state(engine, handle) == EditingAccess::Unavailable) {
    const SessionInfo info = open_session_info(engine, handle);
    return std::unexpected(core::VeskError(core::ErrorKind::Lost, info.detail.value_or(std::string(message))));
  }
  auto saved = find_saved_connection(engine, *connection_id);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return DraftConnection{std::move(*saved), catalog_entry_version(engine, *connection_id)};
}

// Empty text is not refused here, because the callers differ: an empty object name is an error,
// while an empty owner means none was given.
core::Result<std::string> check_object_name_text(std::string_view label, std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (has_control_character(trimmed)) return std::unexpected(refusal(fmt::format("{} cannot contain control characters", label)));
  return std::string(trimmed);
}

// The names go into the text exactly as given, so they must already be quoted for the engine.
core::Result<std::string> new_object_template(core::ObjectKind kind, core::EngineKind engine, std::string_view qualified,
                                              std::string_view name, std::optional<std::string_view> owner) {
  using core::ObjectKind;
  const bool postgres = engine == core::EngineKind::Postgres;
  switch (kind) {
    case ObjectKind::View:
      return fmt::format("CREATE VIEW {} AS\nSELECT 1 AS id;", qualified);
    case ObjectKind::MaterializedView:
      return std::unexpected(refusal(
          "Materialized views can be inspected here. Replacing them requires reviewing their data and indexes in a SQL "
          "tab."));
    case ObjectKind::Trigger:
      // The other kinds ignore the owner, but a trigger cannot be written without its table.
      if (!owner) return std::unexpected(refusal("Enter the trigger's owning table"));
      switch (engine) {
        case core::EngineKind::Postgres:
          // PostgreSQL puts a trigger in its table's schema and accepts no schema before the
          // trigger name, hence the bare name here and the qualified one for the other engines.
          // Its triggers call a function, which must exist when the trigger is created.
          return fmt::format(
              "CREATE TRIGGER {} AFTER UPDATE ON {}\nFOR EACH ROW EXECUTE FUNCTION record_change();", name, *owner);
        case core::EngineKind::MySql:
          return fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {}\nFOR EACH ROW SET @vesk_row_id = NEW.id;", qualified,
                             *owner);
        case core::EngineKind::Sqlite:
          // SQLite wants BEGIN and END around a trigger body even for a single statement.
          return fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} BEGIN SELECT 1; END;", qualified, *owner);
      }
      break;
    case ObjectKind::Function:
      if (postgres) {
        return fmt::format("CREATE FUNCTION {}(value integer) RETURNS integer\nLANGUAGE SQL AS $$ SELECT value * 2 $$;",
                           qualified);
      }
      // With binary logging on, MySQL by default refuses a function that declares neither
      // DETERMINISTIC nor how it uses data.
      return fmt::format("CREATE FUNCTION {}(value INT) RETURNS INT DETERMINISTIC RETURN value * 2;", qualified);
    case ObjectKind::Procedure:
      if (postgres) return fmt::format("CREATE PROCEDURE {}() LANGUAGE SQL AS $$ SELECT 1 $$;", qualified);
      return fmt::format("CREATE PROCEDURE {}() BEGIN SELECT 1; END;", qualified);
    case ObjectKind::Sequence:
      return fmt::format("CREATE SEQUENCE {} START WITH 1 INCREMENT BY 1;", qualified);
  }
  return std::unexpected(refusal("Enter an object name"));
}

core::Result<NewObjectDraftResult> draft_new_object(const EngineState& engine, const NewObjectDraft& draft) {
  auto resolved = resolve_draft_connection(engine, draft.conn, "Connect before drafting an object.");
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const core::EngineKind kind = resolved->connection.engine;

  std::string schema;
  // A schema of blanks counts as not given, so it gets the engine's default instead of an error.
  if (draft.schema && !base::trim_white_space(*draft.schema).empty()) {
    schema = std::string(base::trim_white_space(*draft.schema));
  } else {
    schema = default_schema(engine, draft.conn, resolved->connection);
  }
  auto name = check_object_name_text("The object name", draft.name);
  if (!name) return std::unexpected(std::move(name.error()));
  if (name->empty()) return std::unexpected(refusal("Enter an object name"));
  // The schema may be empty here, when MySQL has no current or saved database. The check serves
  // only to refuse control characters; its trimmed copy is not used.
  if (!schema.empty()) {
    if (auto checked = check_object_name_text("The schema", schema); !checked) return std::unexpected(checked.error());
  }
  std::optional<core::TableRef> owner;
  if (draft.owner) {
    auto checked = check_object_name_text("The owning table", *draft.owner);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // A blank owner stays none, so for a trigger the template then asks for the table. A given
    // owner is placed in the object's own schema.
    if (!checked->empty()) owner = core::TableRef{schema, std::move(*checked)};
  }

  const std::string qualified = core::quote_qualified(kind, core::TableRef{schema, *name});
  const std::string quoted_name = core::quote_ident(kind, *name);
  std::optional<std::string> owner_qualified;
  if (owner) owner_qualified = core::quote_qualified(kind, *owner);
  // The view points into owner_qualified, which outlives the call, and the template returns text
  // of its own.
  auto sql = new_object_template(draft.kind, kind, qualified, quoted_name,
                                 owner_qualified ? std::optional<std::string_view>(*owner_qualified) : std::nullopt);
  if (!sql) return std::unexpected(std::move(sql.error()));
  // Schema, name and owner are moved out only now, since the quoting above still read them.
  return NewObjectDraftResult{core::ObjectRef{draft.kind, std::move(schema), std::move(*name), "", std::move(owner)},
                              std::move(*sql)};
}

}  // namespace vesk::engine
