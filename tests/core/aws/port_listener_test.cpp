/*
 * Checks the text side of finding out who listens on a port: reading lsof's field output, picking
 * a forward's parameters out of a plugin's command line, and wording where that forward leads.
 * Nearly all cases are fixed strings, so no listener has to run.
 */
#include "core/aws/forward/port_listener.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"

namespace vesk::core {
namespace {

TEST(DescribeLsofListener, NamesTheFirstProcess) {
  struct Case {
    const char* output;
    std::optional<std::string> description;
  };
  // A "p" line gives a pid and a "c" line a name. The first pid is kept and joined to the first
  // name after it, even across a later "p" line: p4242, p99, cother gives "other (pid 4242)". An
  // empty name still ends the search, and a name before any pid is ignored.
  const Case cases[] = {
      {"p4242\ncsession-manager\nf7\n", "session-manager (pid 4242)"},
      {"p4242\r\nc\r\np7\ncother\n", "Process 4242"},
      {"p4242\nf7\np99\ncother\n", "other (pid 4242)"},
      {"p4242", "Process 4242"},
      {"cname\np12\n", "Process 12"},
      {"", std::nullopt},
      {"f7\ncname\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_lsof_listener(c.output), c.description) << c.output;
}

TEST(FirstListText, TakesATrimmedFirstString) {
  const auto read = [](const char* json) { return first_list_text(base::json::parse(json).value()); };
  EXPECT_EQ(read(R"([" 5432 ", "x"])"), "5432");
  EXPECT_EQ(read(R"([5432])"), "");
  EXPECT_EQ(read(R"([])"), "");
  EXPECT_EQ(read(R"("5432")"), "");
}

TEST(FindForwardInCommandLine, FindsTheSessionOnThePort) {
  // Target, host and local port carry spaces on purpose: they are trimmed before they are compared
  // or returned.
  const std::string remote_host_doc =
      R"({"Target":" i-1 ","DocumentName":"AWS-StartPortForwardingSessionToRemoteHost",)"
      R"("Parameters":{"host":[" db.internal "],"portNumber":["5432"],"localPortNumber":[" 15432 "]}})";
  struct Case {
    std::string command_line;
    std::optional<OutsideForward> found;
  };
  // The local port must match as text once trimmed, so "015432" is no match for 15432. A target
  // that is a number, or a remote port of 70000, above the 16-bit limit of 65535, rules the object
  // out. The host counts only for the remote host document. The empty first text and the 0 stay
  // unset, since a command line alone does not supply them.
  const Case cases[] = {
      {"session-manager-plugin " + remote_host_doc + " eu-west-1 StartSession",
       OutsideForward{"", "i-1", "db.internal", 0, 5432}},
      // The first "{" starts an object of another kind; a later one matches.
      {R"(plugin {"SessionId":"s-1","nested":{"x":1}} x {"Target":"i-2","DocumentName":"AWS-StartPortForwardingSession",)"
       R"("Parameters":{"host":["ignored"],"portNumber":["22"],"localPortNumber":["15432"]}} https://ssm)",
       OutsideForward{"", "i-2", "", 0, 22}},
      {R"({"Target":"i-3","DocumentName":"AWS-StartSSHSession","Parameters":{"portNumber":["22"],"localPortNumber":["15432"]}})",
       std::nullopt},
      {R"({"Target":"i-3","DocumentName":"AWS-StartPortForwardingSession","Parameters":{"portNumber":["22"],"localPortNumber":["015432"]}})",
       std::nullopt},
      {R"({"Target":"i-3","DocumentName":"AWS-StartPortForwardingSession","Parameters":{"portNumber":["22"],"localPortNumber":["15433"]}})",
       std::nullopt},
      {R"({"Target":3,"DocumentName":"AWS-StartPortForwardingSession","Parameters":{"portNumber":["22"],"localPortNumber":["15432"]}})",
       std::nullopt},
      {R"({"Target":"i-3","DocumentName":"AWS-StartPortForwardingSession","Parameters":{"portNumber":["70000"],"localPortNumber":["15432"]}})",
       std::nullopt},
      {"plugin { broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_forward_in_command_line(c.command_line, 15432), c.found) << c.command_line;
}

TEST(DescribeForwardTarget, SaysWhereTheSessionLeads) {
  EXPECT_EQ(describe_forward_target({"", "i-1", "db.internal", 1, 5432}), "db.internal:5432 through i-1");
  // An empty host means that the session ends on the target itself.
  EXPECT_EQ(describe_forward_target({"", "i-1", "", 1, 22}), "port 22 on i-1");
}

TEST(InspectPortListener, FindsNothingOnPortZero) { EXPECT_EQ(inspect_port_listener(0), std::nullopt); }

}  // namespace
}  // namespace vesk::core
