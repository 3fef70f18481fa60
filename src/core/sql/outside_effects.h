#pragma once
// Statements whose effect reaches past the database's data: a program run
// on the server, a server file read or written, roles and privileges, a
// server setting, code installed into the server, a switch of how the
// server enforces integrity, control of the server and its other sessions,
// its logs and replication, other servers, databases and tablespaces, code
// the server runs later, and reads of credentials or of the server's
// configuration. No rollback undoes them, and no earlier approval of an
// ordinary write stands for them.

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"

namespace vesk::core {

inline constexpr std::string_view runs_program_text = "Runs a program on the database server.";
inline constexpr std::string_view server_file_text = "Reads or writes a file on the database server.";
inline constexpr std::string_view roles_text = "Changes roles or privileges.";
inline constexpr std::string_view server_setting_text = "Changes a server setting.";
inline constexpr std::string_view installs_code_text = "Installs code into the database server.";
inline constexpr std::string_view integrity_text =
    "Changes how the database enforces its constraints, triggers or replication.";
inline constexpr std::string_view server_control_text =
    "Stops, signals or controls the database server or its other sessions.";
inline constexpr std::string_view logs_text = "Changes the server's logs or replication.";
inline constexpr std::string_view other_server_text = "Reaches another database server.";
inline constexpr std::string_view databases_text = "Creates, changes or removes a database or a tablespace.";
inline constexpr std::string_view later_code_text =
    "Installs code that the database runs later, also after the agent's grant has ended.";
inline constexpr std::string_view disables_text =
    "Switches off triggers or rules for every session, also after the agent's grant has ended.";
inline constexpr std::string_view secrets_text = "Reads credentials or the server's configuration.";
inline constexpr std::string_view other_file_text = "Opens or writes another database file.";

// The texts above that apply to one statement, each once, in the order
// listed. `current_database`: the database that names without a schema
// belong to, empty when unknown.
std::vector<std::string> statement_outside_effects(std::string_view statement, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes,
                                                   std::string_view current_database = {});

}  // namespace vesk::core
