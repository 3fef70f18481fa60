#pragma once
// Statements whose effect reaches past the database's data: a program run
// on the server, a server file read or written, roles and privileges, a
// server setting, code installed into the server. No rollback undoes them
// and no earlier approval of an ordinary write stands for them.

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

// The texts above that apply to one statement, each once, in the order
// listed.
std::vector<std::string> statement_outside_effects(std::string_view statement, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
