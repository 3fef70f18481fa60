#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/script_statement.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// Functions a read-only statement may not call: they stop sessions, change
// settings, touch files, reach other servers, take locks that outlive the
// transaction, reset statistics (which no rollback undoes), write large
// objects, or run a query handed over as text, which no check here sees.
// Compared with the name as the server reads it (see `read_function_name`);
// the same list in every dialect.
inline constexpr std::array<std::string_view, 65> side_effect_functions = {
    "pg_terminate_backend", "pg_cancel_backend",  "pg_reload_conf",     "pg_rotate_logfile",
    "set_config",           "lo_import",          "lo_export",          "lo_unlink",
    "pg_read_file",         "pg_read_binary_file", "pg_ls_dir",         "pg_stat_file",
    "dblink_exec",          "dblink",             "dblink_connect",     "dblink_connect_u",
    "dblink_send_query",    "pg_switch_wal",      "pg_create_restore_point", "pg_logical_emit_message",
    "get_lock",             "release_lock",       "release_all_locks",  "load_file",
    "sys_exec",             "sys_eval",           "load_extension",     "writefile",
    "fts3_tokenizer",       "pg_notify",
    // Catalog writes and replication slots: each changes the server's state.
    "pg_import_system_collations", "pg_stat_statements_reset",
    "pg_create_physical_replication_slot", "pg_create_logical_replication_slot", "pg_drop_replication_slot",
    "pg_copy_physical_replication_slot", "pg_copy_logical_replication_slot", "pg_replication_slot_advance",
    "pg_logical_slot_get_changes", "pg_logical_slot_get_binary_changes",
    // Run the statement given as text.
    "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema", "cursor_to_xml", "cursor_to_xmlschema",
    "ts_stat", "ts_rewrite",
    // Statistics resets.
    "pg_stat_reset", "pg_stat_reset_shared", "pg_stat_reset_single_table_counters",
    "pg_stat_reset_single_function_counters", "pg_stat_reset_slru", "pg_stat_reset_replication_slot",
    "pg_stat_reset_subscription_stats",
    // Session-level advisory locks; the transaction-level ones end with the read.
    "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock", "pg_try_advisory_lock_shared",
    // Large object writes.
    "lo_create", "lo_creat", "lo_from_bytea", "lo_put", "lowrite", "lo_truncate", "lo_truncate64",
};

// The verb rules of the read-only check, by the statement's first word at
// `first_word` of the significant tokens. Lines are moved into script lines
// with the statement's `start_line`.
std::optional<ReadOnlyIssue> read_only_verb_issue(std::span<const TokenText> tokens, std::size_t first_word,
                                                  SqlDialect dialect, const ScriptStatement& statement);

// A scan of a read for what makes it more than a read: INTO, row locks,
// data-changing verbs (when `with_verbs`), calls of side-effect functions and
// PostgreSQL U& names the server would refuse to decode.
std::optional<ReadOnlyIssue> hidden_write_issue(std::span<const TokenText> tokens, bool with_verbs,
                                                SqlDialect dialect, const ScriptStatement& statement);

// Whether an SQLite pragma (its lower-cased name) given a value only reads,
// as "table_info(t)" does; any other pragma given a value sets it.
bool sqlite_pragma_reads_argument(std::string_view name);

}  // namespace vesk::core
