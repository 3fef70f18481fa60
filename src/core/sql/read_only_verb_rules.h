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
// transaction, reset statistics or set sequences (which no rollback
// undoes), write large objects, or run a query handed over as text, which
// no check here sees.
// Compared with the name as the server reads it (see `read_function_name`);
// the same list in every dialect.
//
// Every extension shipped with PostgreSQL 15's contrib was gone through for
// functions that write or act outside the transaction, run text as a query,
// read server files or signal other sessions: adminpack, pg_surgery,
// pg_visibility, tablefunc, xml2, dblink, postgres_fdw, pg_prewarm, pg_trgm
// and pg_walinspect have such functions and are listed below. The others
// only read or compute (amcheck, pageinspect, pg_buffercache, pg_freespacemap,
// pgrowlocks, pgstattuple, pg_stat_statements apart from its reset,
// old_snapshot, sslinfo, pgcrypto, uuid-ossp, fuzzystrmatch, hstore, ltree,
// cube, seg, isn, citext, earthdistance, intagg, intarray, unaccent), hold
// trigger functions the server refuses to call directly (autoinc,
// insert_username, moddatetime, refint, tcn, lo), or hold only handlers and
// index or dictionary support that takes internal arguments (bloom,
// btree_gin, btree_gist, dict_int, dict_xsyn, file_fdw, plpgsql,
// tsm_system_rows, tsm_system_time).
inline constexpr auto side_effect_functions = std::to_array<std::string_view>({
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
    // Sequences set to a value: no rollback undoes it (PostgreSQL and MariaDB alike).
    "setval",
    // Large object writes.
    "lo_create", "lo_creat", "lo_from_bytea", "lo_put", "lowrite", "lo_truncate", "lo_truncate64",
    // Backups, recovery and WAL: a checkpoint, a WAL switch or backup mode
    // outlives the transaction (the older names serve older servers).
    "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup", "pg_switch_xlog",
    "pg_promote", "pg_wal_replay_pause", "pg_wal_replay_resume", "pg_xlog_replay_pause", "pg_xlog_replay_resume",
    // Replication origins: created, dropped and advanced outside the transaction, or bound to the session.
    "pg_replication_origin_create", "pg_replication_origin_drop", "pg_replication_origin_oid",
    "pg_replication_origin_session_setup", "pg_replication_origin_session_reset",
    "pg_replication_origin_session_is_setup", "pg_replication_origin_session_progress",
    "pg_replication_origin_xact_setup", "pg_replication_origin_xact_reset", "pg_replication_origin_advance",
    "pg_replication_origin_progress",
    // Index maintenance that a read-only transaction does not stop.
    "brin_summarize_new_values", "brin_summarize_range", "brin_desummarize_range", "gin_clean_pending_list",
    // Writes to the server log, and the other server directories pg_ls_dir would list.
    "pg_log_backend_memory_contexts", "pg_ls_logdir", "pg_ls_waldir", "pg_ls_tmpdir", "pg_ls_archive_statusdir",
    "pg_ls_logicalsnapdir", "pg_ls_logicalmapdir", "pg_ls_replslotdir",
    // adminpack: server files and the log.
    "pg_file_write", "pg_file_rename", "pg_file_unlink", "pg_file_sync", "pg_file_read", "pg_file_length",
    "pg_logdir_ls", "pg_logfile_rotate", "pg_rotate_logfile_old",
    // pg_surgery and pg_visibility: heap and map changes no rollback undoes.
    "heap_force_kill", "heap_force_freeze", "pg_truncate_visibility_map",
    // tablefunc and xml2 run a query given (or built) as text; an XSLT
    // stylesheet can read files and addresses.
    "crosstab", "crosstab2", "crosstab3", "crosstab4", "connectby", "xpath_table", "xslt_process",
    // dblink and postgres_fdw: the other server's sessions and cursors.
    "dblink_open", "dblink_fetch", "dblink_close", "dblink_disconnect", "dblink_cancel_query", "dblink_get_result",
    "postgres_fdw_disconnect", "postgres_fdw_disconnect_all",
    // pg_prewarm fills the shared cache, starts a worker and writes its block
    // file; pg_trgm's set_limit sets a session setting; pg_walinspect reads
    // the WAL files of every database.
    "pg_prewarm", "autoprewarm_start_worker", "autoprewarm_dump_now", "set_limit",
    "pg_get_wal_record_info", "pg_get_wal_records_info", "pg_get_wal_records_info_till_end_of_wal",
    "pg_get_wal_stats", "pg_get_wal_stats_till_end_of_wal",
});

// The extensions gone through above. A function that belongs to one of
// them is judged by its name against `side_effect_functions`; an owner's
// function, or one of any other extension, is judged by what it is written
// in and what its body calls.
inline constexpr auto judged_extensions = std::to_array<std::string_view>({
    "adminpack", "pg_surgery", "pg_visibility", "tablefunc", "xml2", "dblink", "postgres_fdw", "pg_prewarm",
    "pg_trgm", "pg_walinspect", "amcheck", "pageinspect", "pg_buffercache", "pg_freespacemap", "pgrowlocks",
    "pgstattuple", "pg_stat_statements", "old_snapshot", "sslinfo", "pgcrypto", "uuid-ossp", "fuzzystrmatch",
    "hstore", "ltree", "cube", "seg", "isn", "citext", "earthdistance", "intagg", "intarray", "unaccent",
    "autoinc", "insert_username", "moddatetime", "refint", "tcn", "lo", "bloom", "btree_gin", "btree_gist",
    "dict_int", "dict_xsyn", "file_fdw", "plpgsql", "tsm_system_rows", "tsm_system_time",
});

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
