// Reply records written as a reply value and straight into a frame: key
// order, null versus left out, exact integers, floats, choices and maps, and
// the same text both ways.

#include "server/wire/encode/reply_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <variant>

#include "base/json/writer.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/error_dto.h"
#include "server/wire/table_entry.h"

namespace vesk::server {
namespace {

namespace json = base::json;

// Defines small record, word and choice types, describes them in ops tables and writes them both
// as a reply value and directly through a JSON writer. both_ways() demands the same text from the
// two paths and returns it, and the tests then compare it with a literal. Everything gathers the
// kinds of field in one record, and Confirm does the same for dangers, an environment and an
// error. The last test is about a size limit: copied text is sent or refused depending on its
// length.
enum class Light : std::uint8_t { Green, Red };

struct Inner {
  std::string name;
  // Registered below as omitted when absent, so an Inner without a width has no "width" key.
  std::optional<std::uint32_t> width;
};

// Has no fields, so as an alternative it needs no field table and is written by its name alone.
struct Plain {};
struct Named {
  std::string text;
};
using Access = std::variant<Plain, Named>;  // written untagged
using State = std::variant<Plain, Named>;   // written tagged by "state"

struct Everything {
  std::uint64_t big = 0;
  std::int64_t small = 0;
  float width = 0;
  double ratio = 0;
  bool on = false;
  std::string text;
  // Has the same type as the next field; the difference lies in the registration, which writes
  // null for this one and leaves the key out for the other.
  std::optional<std::string> maybe;
  std::optional<std::string> omitted;
  std::vector<Inner> items;
  Light light = Light::Green;
  // std::map keeps its keys sorted, so the reply does not depend on the order of insertion.
  std::map<std::string, std::int32_t> counts;
  // Access and State are aliases of one and the same variant, so the type cannot tell which form
  // is wanted. The fields therefore name their ops explicitly in the table further down.
  Access access;
  State state;
};

struct Confirm {
  std::vector<DangerDto> dangers;
  engine::Environment env = engine::Environment::Dev;
  std::optional<ErrorDto> error;
};

}  // namespace

// The unnamed namespace is closed for these lines and the ops definitions that follow, because
// they belong to ReplyOf, which lives outside it. The records have to be registered before their
// ops are defined.
VESK_REPLY_TYPE(Light);
VESK_REPLY_TYPE(Inner);
VESK_REPLY_TYPE(Everything);
VESK_REPLY_TYPE(Confirm);

const ReplyOps& ReplyOf<Confirm>::ops() {
  // Static, so the table is built on the first call and the returned reference stays valid
  // afterwards.
  static const ReplyRecordType type({reply_field<&Confirm::dangers>("dangers"), reply_field<&Confirm::env>("env"),
                                     reply_field<&Confirm::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<Light>::ops() {
  // The words stand in the order of the enumerators: Red has the value 1 and takes the second
  // word. Reordering one list without the other would swap the words.
  static const ReplyWordType type({"green", "red"}, &word_position<Light>);
  return type.ops;
}

const ReplyOps& ReplyOf<Inner>::ops() {
  static const ReplyRecordType type({reply_field<&Inner::name>("name"), omitted_when_absent<&Inner::width>("width")});
  return type.ops;
}

namespace {
// Returns the record type and not its ops, because a choice takes the address of the record for an
// alternative with fields.
const ReplyRecordType& named_fields() {
  static const ReplyRecordType type({reply_field<&Named::text>("text")});
  return type;
}
const ReplyOps& access_ops() {
  // The empty tag gives the untagged form: "plain" as a bare string, and an object with the single
  // key "named" around the fields. The entries follow the order of the variant's alternatives,
  // since the position selects the name.
  static const ReplyChoiceType type("", {{"plain", nullptr}, {"named", &named_fields()}}, &choice_index<Access>,
                                    &choice_get<Access>);
  return type.ops;
}
const ReplyOps& state_ops() {
  // With a tag, the result is always an object, and the fields of the alternative sit beside the
  // tag: {"state":"named","text":"t"}.
  static const ReplyChoiceType type("state", {{"plain", nullptr}, {"named", &named_fields()}}, &choice_index<State>,
                                    &choice_get<State>);
  return type.ops;
}
}  // namespace

const ReplyOps& ReplyOf<Everything>::ops() {
  // The keys are written in the order of this table, so moving a line changes the reply.
  static const ReplyRecordType type({
      reply_field<&Everything::big>("big"),
      reply_field<&Everything::small>("small"),
      reply_field<&Everything::width>("width"),
      reply_field<&Everything::ratio>("ratio"),
      reply_field<&Everything::on>("on"),
      reply_field<&Everything::text>("text"),
      reply_field<&Everything::maybe>("maybe"),
      omitted_when_absent<&Everything::omitted>("omitted"),
      reply_field<&Everything::items>("items"),
      reply_field<&Everything::light>("light"),
      reply_field<&Everything::counts>("counts"),
      reply_field_as<&Everything::access>("access", &access_ops),
      reply_field_as<&Everything::state>("state", &state_ops),
  });
  return type.ops;
}

namespace {

template <class T>
std::string both_ways(const T& record) {
  const std::string from_value = json::to_string(to_reply_value(record));
  std::string from_writer;
  json::Writer w(from_writer);
  // The writer appends to the string it was given, which is therefore complete once this call
  // returns.
  write_reply_record(w, record);
  // Has to be an expectation and not an assertion, since gtest's assertions return without a value
  // and this function returns a string.
  EXPECT_EQ(from_value, from_writer);
  return from_value;
}

TEST(ReplyEncoder, WritesEveryKindInTableOrderTheSameBothWays) {
  Everything e;
  // The extremes of both 64-bit types, neither of which may lose digits or turn into a
  // floating-point number.
  e.big = std::numeric_limits<std::uint64_t>::max();
  e.small = std::numeric_limits<std::int64_t>::min();
  e.width = 240.0f;
  e.ratio = 0.1;
  e.on = true;
  e.text = "a\"b\x01";
  e.items = {{"x", 3}, {"y", std::nullopt}};
  e.light = Light::Red;
  // Out of order on purpose. Strings compare by byte, so capital B comes before a, and the result
  // is B, a, b.
  e.counts = {{"b", 2}, {"a", -1}, {"B", 0}};
  e.access = Named{"why"};
  e.state = Named{"t"};
  EXPECT_EQ(both_ways(e),
            R"({"big":18446744073709551615,"small":-9223372036854775808,"width":240.0,"ratio":0.1,"on":true,)"
            R"("text":"a\"b\u0001","maybe":null,"items":[{"name":"x","width":3},{"name":"y"}],"light":"red",)"
            R"("counts":{"B":0,"a":-1,"b":2},"access":{"named":{"text":"why"}},"state":{"state":"named","text":"t"}})");

  Everything bare;
  // JSON has no notation for NaN or infinity, so both floating-point fields are written as null.
  bare.width = std::numeric_limits<float>::quiet_NaN();
  bare.ratio = -std::numeric_limits<double>::infinity();
  // An empty string is present and is written as "", which keeps it distinct from the null of the
  // first record.
  bare.maybe = "";
  bare.omitted = "here";
  EXPECT_EQ(both_ways(bare),
            R"({"big":0,"small":0,"width":null,"ratio":null,"on":false,"text":"","maybe":"","omitted":"here",)"
            R"("items":[],"light":"green","counts":{},"access":"plain","state":{"state":"plain"}})");
}

TEST(ReplyEncoder, OneKeyReplies) {
  EXPECT_EQ(both_ways(OkResult{}), R"({"ok":true})");
  EXPECT_EQ(both_ways(SqlResult{"SELECT 1"}), R"({"sql":"SELECT 1"})");
  EXPECT_EQ(both_ways(TextResult{""}), R"({"text":""})");
  EXPECT_EQ(both_ways(SummaryResult{"Sum 3"}), R"({"summary":"Sum 3"})");
  EXPECT_EQ(both_ways(GroupResult{"g1"}), R"({"group":"g1"})");
  EXPECT_EQ(both_ways(FavoriteResult{false}), R"({"favorite":false})");
  EXPECT_EQ(both_ways(KeyResult{"7@app"}), R"({"key":"7@app"})");
  EXPECT_EQ(both_ways(UrlResult{"postgres://h/db"}), R"({"url":"postgres://h/db"})");
  EXPECT_EQ(both_ways(ReadOnlyResult{true}), R"({"readOnly":true})");
  EXPECT_EQ(both_ways(ClipKindResult{ClipKind::Cells}), R"({"kind":"cells"})");
  EXPECT_EQ(both_ways(ClipKindResult{ClipKind::Rows}), R"({"kind":"rows"})");
  EXPECT_EQ(both_ways(CountResult{18446744073709551615ull}), R"({"count":18446744073709551615})");
  EXPECT_EQ(both_ways(DistinctResult{}), R"({"values":[]})");
  // A cell without a value is null, while the list of distinct values above is an empty array.
  EXPECT_EQ(both_ways(CellResult{}), R"({"value":null})");
  EXPECT_EQ(both_ways(CellResult{"x"}), R"({"value":"x"})");
  // The third member selects the kind: false gives "table" and true gives "view". An unknown row
  // estimate stays in the reply as null.
  EXPECT_EQ(both_ways(ListTablesResult{{{"public", "t", false, 5}, {"main", "v", true, std::nullopt}}}),
            R"({"items":[{"schema":"public","name":"t","kind":"table","estRows":5},)"
            R"({"schema":"main","name":"v","kind":"view","estRows":null}]})");
}

TEST(ReplyEncoder, DangersEnvironmentsAndErrorFields) {
  Confirm none;
  EXPECT_EQ(both_ways(none), R"({"dangers":[],"env":"dev","error":null})");

  Confirm some;
  // One danger of each kind. The second word is called "table" for an unbounded statement and
  // "target" for a destructive one, and an opaque one has none.
  some.dangers = {UnboundedDanger{"DELETE", "orders"}, DestructiveDanger{"DROP", "t"}, OpaqueDanger{"CALL"}};
  some.env = engine::Environment::Local;
  ErrorDto error = ErrorDto::refused("no");
  // Host key, failure, unsaved work and line are added to the four basic keys when they are set,
  // whereas hint and detail are present as null even when empty.
  error.host_key = HostKeyDto{"h", 2222, "ssh-ed25519", "SHA256:x", {}};
  error.failure = FailureDto{"Title", std::nullopt, "fix it", FailureField::SshSecret, false};
  // The staged part is nested in the unsaved work, and its 1, 2 and 0 are tables, changes and
  // saves in progress.
  error.unsaved = UnsavedDto{0, 0, 0, 0, "s", "c", StagedWorkDto{1, 2, 0}};
  error.line = 4;
  some.error = error;
  EXPECT_EQ(both_ways(some),
            R"({"dangers":[{"kind":"unbounded","command":"DELETE","table":"orders"},)"
            R"({"kind":"destructive","command":"DROP","target":"t"},{"kind":"opaque","command":"CALL"}],"env":"local",)"
            R"("error":{"kind":"refused","message":"no","hint":null,"detail":null,)"
            R"("hostKey":{"host":"h","port":2222,"algorithm":"ssh-ed25519","fingerprint":"SHA256:x","previous":[]},)"
            R"("failure":{"title":"Title","message":null,"fix":"fix it","field":"ssh-secret","awsSignIn":false},)"
            R"("unsaved":{"tabs":0,"transactions":0,"edits":0,"running":0,"summary":"s","consequences":"c",)"
            R"("staged":{"tables":1,"changes":2,"saving":0}},"line":4}})");
}

TEST(ReplyEncoder, CopyTextIsRefusedPastTwoMiB) {
  // The limit itself is still allowed; the refusal begins with the next byte.
  CopyRowsResult at_limit{std::string(kCopyTextLimit, 'a')};
  const auto sent = copy_text_reply(at_limit);
  ASSERT_TRUE(sent.has_value());
  // Comparing the length keeps a failure from printing the whole text.
  EXPECT_EQ(sent->as_object().find("text")->as_string().size(), kCopyTextLimit);

  CopyRowsResult over{std::string(kCopyTextLimit + 1, 'a')};
  const auto refused = copy_text_reply(over);
  // Stops the test if the text was accepted, because there would be no error for the lines below
  // to look at.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, "refused");
  EXPECT_EQ(refused.error().message,
            "That is more than 2 MiB of text, which is too much to copy at once. Select less");
  EXPECT_FALSE(refused.error().hint.has_value());
}

}  // namespace
}  // namespace vesk::server
