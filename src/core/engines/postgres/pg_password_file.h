#pragma once
// The PostgreSQL password file (".pgpass"): lines of
// host:port:database:user:password, "*" matching anything.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// What a password-file line is matched against: the values the connection
// finally uses, as libpq would match them.
struct PgPassTarget {
  std::string host;  // "localhost" for a socket folder or an empty host
  std::string port;  // decimal
  std::string database;
  std::string user;
};

// The password of the first line that matches, or none.
std::optional<std::string> match_password_file(std::string_view content, const PgPassTarget& target);

struct PgPassLookup {
  std::optional<std::string> password;
  // One sentence per file that was passed over for its access rights; never
  // any of its content.
  std::vector<std::string> warnings;
};

// Searches PGPASSFILE's file, then ".pgpass" in the home folder. A missing,
// unreadable or non-regular file gives nothing; a file that group or others
// may read is passed over with a warning. Blocking.
PgPassLookup find_password_in_files(const std::optional<std::string>& password_file,
                                    const std::optional<std::string>& home_folder, const PgPassTarget& target);

}  // namespace vesk::core
