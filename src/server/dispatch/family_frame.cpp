/*
 * Implements the shared checks and fixed answers of the family handlers. The two limit checks
 * return a message on failure and nothing on success, leaving the handler to build the error
 * reply. A wrong family is reported by a throw instead, since it is a routing mistake rather than
 * bad input.
 */
#include "server/dispatch/family_frame.h"

#include <stdexcept>

#include "server/dispatch/method_handlers.h"
#include "server/dispatch/request_limits.h"

namespace vesk::server {

namespace {

std::string_view unreachable_text(MethodFamily family) {
  switch (family) {
    case MethodFamily::Tools:
      return "internal error: entered unreachable code: dispatch::dispatch_inner routes only the tools variants here";
    case MethodFamily::Admin:
      return "internal error: entered unreachable code: dispatch::dispatch_inner routes only the admin variants here";
    case MethodFamily::ShellExtras:
      return "internal error: entered unreachable code: dispatch::dispatch_inner routes only the shell extras here";
    case MethodFamily::Import:
      return "internal error: entered unreachable code: dispatch::dispatch_inner routes only the import and demo "
             "requests here";
    case MethodFamily::Agent:
      return "internal error: entered unreachable code: dispatch::dispatch_inner routes only the agent requests here";
    default:
      return "internal error: entered unreachable code: a family handler was given a method of the dispatcher's "
             "own arms";
  }
}

}  // namespace

std::optional<std::string> check_text(TextLimit limit, std::string_view text) {
  return check_max_chars(limit.label, text, limit.max);
}

std::optional<std::string> check_entries(EntryLimit limit, std::size_t count) {
  // The limit itself passes: 1000 connections to import are accepted, and 1001 give the message.
  if (count <= limit.max) return std::nullopt;
  return std::string(limit.label) + " can hold at most " + std::to_string(limit.max) + " entries";
}

void expect_family(Method method, MethodFamily family) {
  // The text is chosen by the family the handler expected, not by the one the method belongs to.
  if (family_of(method) != family) throw std::logic_error(std::string(unreachable_text(family)));
}

MethodResult method_not_in_build(Method method) { return std::unexpected(not_available(method)); }

}  // namespace vesk::server
