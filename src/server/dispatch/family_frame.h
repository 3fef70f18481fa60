#pragma once
// What the five family handlers (tools, admin, shell extras, imports,
// agent) share: the labels and limits of their parameter checks, the guard
// that a handler was given only its own family, and the reply of a method
// whose work has not landed in this build.
//
// A handler checks a method's parameters in the method's order before any
// work or lock; the first failure is the reply, kind "refused". Work then
// runs inline (in-memory registry work), spawned (`spawn_and_await`,
// `run_blocking_and_await`, whose failures answer "The request failed
// unexpectedly") or awaited in the handler where a method says so.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"

namespace vesk::server {

// A text parameter's label and its limit in characters.
struct TextLimit {
  std::string_view label;
  std::size_t max;
};

// A list parameter's label and its limit in entries.
struct EntryLimit {
  std::string_view label;
  std::size_t max;
};

namespace family_limits {
inline constexpr TextLimit schema{"The schema", 200};
inline constexpr TextLimit table_name{"The table name", 200};
inline constexpr TextLimit path{"The path", 4096};
inline constexpr TextLimit session_id{"The session id", 200};
inline constexpr TextLimit user{"The user", 200};
inline constexpr TextLimit name{"The name", 200};
inline constexpr TextLimit search_text{"The search text", 1000};
inline constexpr TextLimit object_name{"The object name", 200};
inline constexpr TextLimit object_identity{"The object identity", 4096};
inline constexpr TextLimit command{"The command", 200};
inline constexpr TextLimit shortcut{"The shortcut", 200};
inline constexpr TextLimit theme_id{"A theme id", 200};
inline constexpr TextLimit theme_name{"The theme name", 200};
inline constexpr TextLimit search{"The search", 200};
inline constexpr TextLimit publisher{"The publisher", 200};
inline constexpr TextLimit extension{"The extension", 200};
inline constexpr TextLimit version{"The version", 200};
inline constexpr TextLimit connection_key{"A connection key", 800};
inline constexpr EntryLimit connections_to_import{"The list of connections to import", 1000};
}  // namespace family_limits

// "{label} can be at most {max} characters" when `text` holds more than
// the limit's characters (Unicode scalar values); exactly the limit passes.
std::optional<std::string> check_text(TextLimit limit, std::string_view text);

// "{label} can hold at most {max} entries" when `count` is over the limit.
std::optional<std::string> check_entries(EntryLimit limit, std::size_t count);

// A handler given a method of another family: a broken invariant, thrown,
// which ends the request's task with the family's internal error text.
void expect_family(Method method, MethodFamily family);

// The one answer of a family method whose work is not in this build.
MethodResult method_not_in_build(Method method);

}  // namespace vesk::server
