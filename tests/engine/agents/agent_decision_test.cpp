/*
 * Checks how an agent's access and the content of a script lead to one of three answers: allow,
 * ask the owner, or refuse with a message. The first test runs a table of scripts through
 * core::assess_script and then agent_write_refusal, which also takes the lock state and the
 * approvals already given. The second checks how a level turns into effective access, which
 * depends on whether the app is open.
 */
#include "engine/agents/agent_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::engine {
namespace {

using agent_decision::Allow;
using agent_decision::NeedsApproval;
using agent_decision::Refuse;
using core::EngineKind;

// The messages are compared in full, so a change to the engine's wording has to be made here as
// well.
constexpr std::string_view read_only_text =
    "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change over "
    "with open_in_vesk or stage_edits.";
constexpr std::string_view locked_text =
    "This connection is locked in VESK, so it refuses writes. The owner can unlock it in VESK.";
constexpr std::string_view closed_text =
    "VESK is closed, and this connection asks the owner before every query. Open VESK to run queries here.";

struct DecisionCase {
  std::string_view name;
  AgentAccess access;
  std::string_view sql;
  EngineKind dialect;
  bool locked;
  // Kinds the owner has already approved. They do not stand for each other: Read in this list does
  // not let a write through.
  std::vector<ApprovalKind> approved;
  // Refuse{} holds an empty message, the answer for a connection that is not available.
  AgentDecision expected;
};

// Some scripts meet more than one rule, and the table fixes which one wins. BEGIN with an update
// at ReadWrite is refused for the BEGIN, though the same update alone is allowed.
TEST(AgentDecision, RulesInOrder) {
  // At ReadApprovedWrites, an UPDATE with WHERE needs approval while the list is empty and is
  // allowed once it holds Write. COPY TO PROGRAM at the same level and with the same list still
  // needs approval. At ReadOnly, INTO OUTFILE is refused and not put to the owner.
  const DecisionCase cases[] = {
      {"transaction control comes first", AgentAccess::ReadWrite, "BEGIN; UPDATE t SET a = 1 WHERE b = 2",
       EngineKind::Postgres, false, {},
       Refuse{"Agents cannot control transactions. run_write already runs a script as one transaction."}},
      {"not available leaves the words to the caller", AgentAccess::NotAvailable, "SELECT 1", EngineKind::Postgres,
       false, {}, Refuse{}},
      {"approve everything with the app closed refuses reads too", AgentAccess::ApproveEverythingClosed, "SELECT 1",
       EngineKind::Postgres, false, {ApprovalKind::Read}, Refuse{std::string(closed_text)}},
      {"a locked connection refuses writes", AgentAccess::ReadWrite, "UPDATE t SET a = 1 WHERE b = 2",
       EngineKind::Postgres, true, {}, Refuse{std::string(locked_text)}},
      {"a locked connection still reads", AgentAccess::ReadWrite, "SELECT 1", EngineKind::Postgres, true, {}, Allow{}},
      {"read only reads", AgentAccess::ReadOnly, "SELECT * FROM t", EngineKind::Postgres, false, {}, Allow{}},
      {"read only refuses an update", AgentAccess::ReadOnly, "UPDATE t SET a = 1 WHERE b = 2", EngineKind::Postgres,
       false, {}, Refuse{std::string(read_only_text)}},
      {"a MySQL script with a schema change", AgentAccess::ReadWrite,
       "CREATE TABLE x (a int); INSERT INTO x VALUES (1)", EngineKind::MySql, false, {},
       Refuse{"On MySQL, send each schema change (CREATE, ALTER, DROP, CALL) as its own run_write call. MySQL "
              "commits them on their own, so VESK cannot run them inside one transaction."}},
      {"approve everything asks for a read", AgentAccess::ApproveEverything, "SELECT 1", EngineKind::Postgres, false,
       {}, NeedsApproval{ApprovalKind::Read}},
      {"approve everything with reads approved for the session", AgentAccess::ApproveEverything, "SELECT 1",
       EngineKind::Postgres, false, {ApprovalKind::Read}, Allow{}},
      {"a read approval does not cover a write", AgentAccess::ApproveEverything, "UPDATE t SET a = 1 WHERE b = 2",
       EngineKind::Postgres, false, {ApprovalKind::Read}, NeedsApproval{ApprovalKind::Write}},
      {"a concern asks even with the kind approved", AgentAccess::ApproveEverything, "DELETE FROM t",
       EngineKind::Postgres, false, {ApprovalKind::Write}, NeedsApproval{ApprovalKind::Write}},
      {"read with approved writes reads", AgentAccess::ReadApprovedWrites, "SELECT 1", EngineKind::Postgres, false,
       {}, Allow{}},
      {"read with approved writes asks for a write", AgentAccess::ReadApprovedWrites,
       "UPDATE t SET a = 1 WHERE b = 2", EngineKind::Postgres, false, {}, NeedsApproval{ApprovalKind::Write}},
      {"read with approved writes and writes approved", AgentAccess::ReadApprovedWrites,
       "UPDATE t SET a = 1 WHERE b = 2", EngineKind::Postgres, false, {ApprovalKind::Write}, Allow{}},
      {"read-write runs a plain write", AgentAccess::ReadWrite, "UPDATE t SET a = 1 WHERE b = 2",
       EngineKind::Postgres, false, {}, Allow{}},
      {"read-write asks for a delete without WHERE", AgentAccess::ReadWrite, "DELETE FROM t", EngineKind::Postgres,
       false, {ApprovalKind::Write}, NeedsApproval{ApprovalKind::Write}},
      // What reaches past the database asks every time, whatever was granted.
      {"a program run asks despite a write grant", AgentAccess::ReadApprovedWrites,
       "COPY (SELECT 1) TO PROGRAM 'touch /tmp/x'", EngineKind::Postgres, false, {ApprovalKind::Write},
       NeedsApproval{ApprovalKind::Write}},
      {"a server file read asks at read-write", AgentAccess::ReadWrite, "SELECT lo_import('/etc/passwd')",
       EngineKind::Postgres, false, {ApprovalKind::Write}, NeedsApproval{ApprovalKind::Write}},
      {"a role change asks", AgentAccess::ReadWrite, "CREATE ROLE x SUPERUSER", EngineKind::Postgres, false,
       {ApprovalKind::Write}, NeedsApproval{ApprovalKind::Write}},
      {"a global setting asks", AgentAccess::ApproveEverything, "SET GLOBAL max_connections = 10", EngineKind::MySql,
       false, {ApprovalKind::Write, ApprovalKind::Read}, NeedsApproval{ApprovalKind::Write}},
      {"read only still refuses them", AgentAccess::ReadOnly, "SELECT 1 INTO OUTFILE '/tmp/x'", EngineKind::MySql,
       false, {}, Refuse{std::string(read_only_text)}},
  };
  for (const auto& c : cases) {
    // The assessment comes from the script's text and dialect, so the cases need no database. The
    // flag after the dialect is true for the MySQL rows and false for the Postgres ones.
    const auto assessment = core::assess_script(c.sql, c.dialect, c.dialect == EngineKind::MySql, false);
    // Despite its name the function also answers for reads, and its result can be Allow or
    // NeedsApproval.
    EXPECT_EQ(agent_write_refusal(c.access, assessment, c.locked, c.approved), c.expected) << c.name;
  }
}

TEST(AgentDecision, EffectiveAccessWithTheAppOpenAndClosed) {
  struct Case {
    AgentLevel level;
    AgentAccess open;
    AgentAccess closed;
  };
  // The two levels that let writes through fall back to ReadOnly when the app is closed.
  // ApproveEverything becomes ApproveEverythingClosed instead, which the table above refuses even
  // for SELECT 1, since the owner would have to be asked first.
  const Case cases[] = {
      {AgentLevel::ApproveEverything, AgentAccess::ApproveEverything, AgentAccess::ApproveEverythingClosed},
      {AgentLevel::ReadOnly, AgentAccess::ReadOnly, AgentAccess::ReadOnly},
      {AgentLevel::ReadApproveWrites, AgentAccess::ReadApprovedWrites, AgentAccess::ReadOnly},
      {AgentLevel::ReadWrite, AgentAccess::ReadWrite, AgentAccess::ReadOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_agent_access(c.level, false), c.open);
    EXPECT_EQ(effective_agent_access(c.level, true), c.closed);
  }
  // Parsing is exact: a different case or a part of the name gives nullopt, not the nearest level.
  EXPECT_EQ(parse_agent_level("read_write"), AgentLevel::ReadWrite);
  EXPECT_EQ(parse_agent_level("Read_Write"), std::nullopt);
  EXPECT_EQ(parse_agent_level("write"), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
