// The params of backup and restore: the connection, the file and the
// owner's answers, all listed methods reported by path.

#include <gtest/gtest.h>

#include "server/params/backup_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// Each case gives the params, then `ok` or the path of the problem, then the message. The path
// names the field at fault, an unknown one included. It is empty when the record as a whole is
// wrong, as with a missing field or a bad array length.
TEST(ParamsBackup, EveryStep) {
  // `conn` is an unsigned 64-bit number. 18446744073709551615 is the largest that fits, and one
  // more is reported as an invalid number at `conn`.
  expect_both_modes<BackupInfoParams>("backupInfo", {
      {R"({"conn":18446744073709551615})", "ok", ""},
      {"[1]", "ok", ""},
      {R"({"conn":18446744073709551616})", "conn", "invalid number"},
      {R"({"conn":-1})", "conn", "invalid number"},
      {R"({"conn":1.5})", "conn", "invalid number"},
      {R"({"conn":1,"dest":"/x"})", "dest", "unknown field `dest`, expected `conn`"},
      {"[]", "", "invalid length 0, expected struct BackupInfoParams with 1 element"},
      {"null", "", "invalid type: null, expected struct BackupInfoParams"},
  });
  // An empty source is accepted while reading. `understood` belongs to restoreStart, so sending it
  // with the prompt is an error and not a key to skip.
  expect_both_modes<RestorePromptParams>("restorePrompt", {
      {R"({"conn":1,"source":"/b.sql"})", "ok", ""},
      {R"([1,""])", "ok", ""},
      {R"({"conn":1})", "", "missing field `source`"},
      {R"({"conn":1,"source":null})", "source", "invalid type: null, expected a string"},
      {"[1]", "", "invalid length 1, expected struct RestorePromptParams with 2 elements"},
      {R"({"conn":1,"source":"/b","understood":true})", "understood",
       "unknown field `understood`, expected `conn` or `source`"},
  });
  // `overwrite` may be left out or null, but text such as `yes` is not turned into a boolean. The
  // length message counts the optional field: one element is told that 3 are expected, although 2
  // pass.
  expect_both_modes<BackupStartParams>("backupStart", {
      {R"({"conn":1,"dest":"/b.sql"})", "ok", ""},
      {R"([1,"/b.sql"])", "ok", ""},
      {R"([1,"/b.sql",null])", "ok", ""},
      {R"({"conn":1,"dest":"/b.sql","overwrite":"yes"})", "overwrite",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"conn":1,"dest":null})", "dest", "invalid type: null, expected a string"},
      {R"({"conn":1})", "", "missing field `dest`"},
      {"[1]", "", "invalid length 1, expected struct BackupStartParams with 3 elements"},
      {R"([1,"/b",true,1])", "", "invalid length 4, expected fewer elements in array"},
      {R"({"conn":1,"dest":"/b","source":"/a"})", "source",
       "unknown field `source`, expected one of `conn`, `dest`, `overwrite`"},
  });
  // `understood` has to be given as a real boolean: absent, null and `yes` all fail. False is
  // accepted here, since the reader checks the type and not the owner's answer. `endTransactions`
  // may be absent or null, so an array of 3 or 4 elements passes while 2 and 5 fail. When both
  // `conn` and `understood` are missing, `conn` is reported, the first in declared order.
  expect_both_modes<RestoreStartParams>("restoreStart", {
      {R"({"conn":1,"source":"/b.sql","understood":true})", "ok", ""},
      {R"([1,"/b.sql",false])", "ok", ""},
      {R"({"conn":1,"source":"/b.sql","understood":"yes"})", "understood",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"conn":1,"source":"/b.sql","understood":null})", "understood", "invalid type: null, expected a boolean"},
      {R"({"conn":1,"source":5,"understood":true})", "source", "invalid type: number, expected a string"},
      {R"({"source":"/b.sql"})", "", "missing field `conn`"},
      {R"({"conn":1,"understood":true})", "", "missing field `source`"},
      {R"({"conn":1,"source":"/b.sql"})", "", "missing field `understood`"},
      {R"([1,"/b.sql"])", "", "invalid length 2, expected struct RestoreStartParams with 4 elements"},
      {R"([1,"/b.sql",true,null])", "ok", ""},
      {R"({"conn":1,"source":"/b","understood":true,"endTransactions":true})", "ok", ""},
      {R"({"conn":1,"source":"/b","understood":true,"endTransactions":1})", "endTransactions",
       "invalid type: number, expected a boolean"},
      {R"([1,"/b.sql",true,null,1])", "", "invalid length 5, expected fewer elements in array"},
      {R"({"conn":1,"source":"/b","understood":true,"dest":"/x"})", "dest",
       "unknown field `dest`, expected one of `conn`, `source`, `understood`, `endTransactions`"},
  });
  // Leaving `endTransactions` out keeps it unset, apart from the explicit true of the next check.
  EXPECT_EQ(read_ok<RestoreStartParams>(R"([1,"/b.sql",true])"), (RestoreStartParams{1, "/b.sql", true, std::nullopt}));
  EXPECT_EQ(read_ok<RestoreStartParams>(R"([1,"/b.sql",true,true])"), (RestoreStartParams{1, "/b.sql", true, true}));
  // The number must arrive exactly. Passing it through a double would round it up to
  // 18446744073709551616, which no longer fits.
  EXPECT_EQ(read_ok<BackupInfoParams>(R"({"conn":18446744073709551615})").conn, 18446744073709551615ULL);
  // An absent `overwrite` is unset, while the next check sends false and gets false, so the two
  // stay distinguishable for the method.
  EXPECT_EQ(read_ok<BackupStartParams>(R"([1,"/b.sql"])"), (BackupStartParams{1, "/b.sql", std::nullopt}));
  EXPECT_EQ(read_ok<BackupStartParams>(R"({"conn":1,"dest":"/b.sql","overwrite":false})"),
            (BackupStartParams{1, "/b.sql", false}));
  EXPECT_EQ(read_ok<RestorePromptParams>(R"([1,""])"), (RestorePromptParams{1, ""}));
}

}  // namespace
}  // namespace vesk::server::params
