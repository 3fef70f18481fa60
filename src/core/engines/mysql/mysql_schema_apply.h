#pragma once
// How MariaDB's apply of a reviewed change to a locked table sends the
// plan's statements: in one compound statement, one round trip, when each
// statement can go in one as it was reviewed.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// Whether a compound statement carries `statement` as reviewed: a kind of
// statement the designer's plans are made of (ALTER TABLE, CREATE [UNIQUE]
// INDEX, DROP INDEX, DROP TABLE, CREATE TABLE, RENAME TABLE), in a text
// that can neither end early nor run on into the text after it: no ";", no
// comment, no backslash (whose meaning in a literal depends on the
// session's sql_mode), every quote closed.
bool mariadb_compound_carries(std::string_view statement);

// `statements` in turn in one compound statement with no statement time
// limit, each followed by a one-row reading of its place (1, 2, ...) that
// tells the client it took effect; then, once every one did, the release
// of the session's table locks (a transaction begun and ended, which ends
// LOCK TABLES as UNLOCK TABLES would, and which a compound statement may
// hold where UNLOCK TABLES is refused) and a one-row reading of 0 that
// tells it was released; then `last_reading`, under no lock.
std::string mariadb_apply_compound(const std::vector<std::string>& statements, std::string_view last_reading);

}  // namespace vesk::core
