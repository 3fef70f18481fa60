// The method table against its checked-in listing: names, order, families,
// each record's name and extra-member rule as the record itself reads (not
// as the table says), and the message form as the params engine decides it.

#include "server/dispatch/method_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/json/parse.h"
#include "server/params/failure_text.h"
#include "server/params/read_params.h"

namespace vesk::server {
namespace {

// The reader's message for `text` read into a fresh record of `holder`.
std::string reader_message(const RecordHolder& holder, std::string_view text) {
  // The outer expectation fails if the probe text itself is not valid JSON, so a typo in a test
  // cannot pass for a reader's message.
  auto value = base::json::parse(text);
  EXPECT_TRUE(value.has_value());
  RecordBox record(holder);
  auto message = params::read_nested_into(*value, base::json::Route::Direct, holder.ops(), record.get());
  // A read that succeeds gives no message and becomes the empty string here. An empty result
  // therefore means the record accepted the text.
  return message.value_or("");
}

// The record's name as its messages show it: "expected struct <name>".
std::string record_name(const RecordHolder& holder) {
  // A bare boolean is used because a record cannot be read from it, so the type error that names
  // the record comes back before any member is looked at.
  const std::string message = reader_message(holder, "true");
  const std::string marker = "expected struct ";
  const auto at = message.find(marker);
  // If the marker is not there, the whole message goes into the listing line, so the mismatch
  // shows what the reader said instead of an empty name.
  return at == std::string::npos ? "(not a record: " + message + ")" : message.substr(at + marker.size());
}

bool rejects_extra(const RecordHolder& holder) {
  // The probe leaves out every real member, so this relies on an unknown field being reported
  // before a missing one. A record that ignores extras answers with a missing field or with
  // nothing, and both count as false.
  return reader_message(holder, R"({"vesk_probe_member": 0})").starts_with("unknown field `vesk_probe_member`");
}

std::string listing_line(Method method) {
  const MethodRow& row = method_row(method);
  std::ostringstream line;
  line << method_index(method) << '\t' << method_name(method) << '\t' << family_word(family_of(method)) << '\t';
  // A method without params must return here, because the lines below dereference row.record. Its
  // three last columns are "none", "-" and "-".
  if (row.params == MethodRow::Params::None) {
    line << "none\t-\t-";
    return line.str();
  }
  line << record_name(*row.record);
  if (row.params == MethodRow::Params::NullAsEmpty) line << " (null read as {})";
  line << '\t' << (rejects_extra(*row.record) ? "rejected" : "ignored") << '\t'
       << (params::is_listed_params_method(method_name(method)) ? "path" : "plain");
  return line.str();
}

TEST(MethodTable, MatchesTheCheckedInListing) {
  std::ifstream in(VESK_SOURCE_DIR "/tests/server/dispatch/method_table.txt");
  ASSERT_TRUE(in) << "listing missing";
  std::string expected;
  std::size_t index = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines starting with # do not advance the index, so notes in the listing leave the numbering
    // of methods alone.
    if (line.starts_with('#')) continue;
    // This has to stop the test and not just record a failure, since the cast below needs an index
    // inside the enum.
    ASSERT_LT(index, method_count) << "the listing has more lines than methods";
    EXPECT_EQ(listing_line(static_cast<Method>(index)), line);
    ++index;
  }
  // The loop catches surplus lines; this catches a listing that ends too early.
  EXPECT_EQ(index, method_count);
}

TEST(MethodTable, CountsAndFamiliesHoldTogether) {
  std::size_t none = 0, path = 0, rejected = 0, with_params = 0;
  std::size_t families[10] = {};
  for (std::size_t i = 0; i < method_count; ++i) {
    const auto method = static_cast<Method>(i);
    const MethodRow& row = method_row(method);
    EXPECT_EQ(row.method, method);
    ++families[static_cast<std::size_t>(family_of(method))];
    if (i > 0) {
      // Family values that never go down from one method to the next mean that each family is one
      // unbroken run.
      EXPECT_LE(family_of(static_cast<Method>(i - 1)), family_of(method)) << "families are contiguous";
    }
    if (row.params == MethodRow::Params::None) {
      ++none;
      EXPECT_FALSE(params::is_listed_params_method(method_name(method))) << method_name(method);
      continue;
    }
    ++with_params;
    // The bool adds 0 or 1.
    path += params::is_listed_params_method(method_name(method));
    rejected += rejects_extra(*row.record);
  }
  // The totals agree with each other: 32 without params and 178 with them make 210, which is also
  // the sum of the ten family sizes below.
  EXPECT_EQ(none, 32u);
  EXPECT_EQ(with_params, 178u);
  EXPECT_EQ(path, 53u);
  EXPECT_EQ(rejected, 95u);
  EXPECT_EQ(path, params::listed_params_methods().size()) << "every listed method is a method with params";
  const std::size_t sizes[10] = {5, 56, 41, 21, 29, 19, 18, 9, 3, 9};
  for (std::size_t f = 0; f < 10; ++f) EXPECT_EQ(families[f], sizes[f]) << family_word(static_cast<MethodFamily>(f));
}

TEST(MethodNames, EachNameFindsItsMethodAndNothingElseMatches) {
  for (std::size_t i = 0; i < method_count; ++i) {
    EXPECT_EQ(find_method(method_names[i]), static_cast<Method>(i)) << method_names[i];
  }
  const char* strangers[] = {"", "ListTables", "listtables", "listTables ", " listTables", "listTable",
                             "listTablesX", "agentSessionsX", "installThemeExtensionX", "abc", "ping"};
  for (const char* name : strangers) EXPECT_EQ(find_method(name), std::nullopt) << name;
  // The length 11 takes in the NUL after the ten letters. Without it the view would end at the NUL
  // and match listTables.
  EXPECT_EQ(find_method(std::string_view("listTables\0", 11)), std::nullopt);
}

}  // namespace
}  // namespace vesk::server
