/*
 * Checks the JSON of the tunnel service's control messages, each written by one function and read
 * back by another. The two readers differ in strictness: the request's refuses a member it does
 * not know, while the reply's skips it, so a reply can gain members without breaking a reader that
 * has not heard of them.
 */
#include "server/tunnel/control_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::server {
namespace {

TEST(ControlProtocol, TheRequestIsWrittenInOneFormAndReadStrictly) {
  EXPECT_EQ(encode_control({"connect", "prod-db"}), R"({"action":"connect","id":"prod-db"})");
  // An absent id is still written, as null, so the request has both members either way.
  EXPECT_EQ(encode_control({"status", std::nullopt}), R"({"action":"status","id":null})");
  struct Case {
    const char* text;
    std::optional<Control> read;
    // Only this part of the message has to appear, so the cases about malformed text need not fix
    // a column number. It stays empty for texts that are read.
    const char* error_part = "";
  } cases[] = {
      {R"({"action":"status"})", Control{"status", std::nullopt}},
      {"\n {\"id\":\"a b\",\"action\":\"connect\"} \t", Control{"connect", "a b"}},
      {R"({"action":"status","id":null,"x":1})", std::nullopt, "unknown field `x`, expected `action` or `id`"},
      {R"({"action":"status","id":"a","id":"b"})", std::nullopt, "duplicate field `id`"},
      {R"({"id":null})", std::nullopt, "missing field `action`"},
      {R"({"action":1})", std::nullopt, "invalid type"},
      {R"({"action":"stop","id":7})", std::nullopt, "invalid type"},
      {R"({"action":"stop"}x)", std::nullopt, " at line 1 column "},
      {"", std::nullopt, " at line 1 column "},
  };
  for (const auto& c : cases) {
    auto read = read_control(c.text);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().message.find(c.error_part), std::string::npos) << c.text << " gave " << read.error().message;
    }
  }
}

TEST(ControlProtocol, TheReplyIsWrittenInOrderAndReadLeniently) {
  // The two items fill the optional members in opposite ways: the first has an error and no note,
  // the second a note and no error.
  const ServiceReply reply{true,
                           {{"t1", "failed", "Port 1 on this Mac is already in use", true, std::nullopt, true},
                            {"t2", "connected", std::nullopt, false, "Shared with x.", false}},
                           std::nullopt};
  const auto text = encode_service_reply(reply);
  EXPECT_EQ(text,
            R"({"running":true,"items":[{"id":"t1","state":"failed","error":"Port 1 on this Mac is already in use",)"
            R"("needsSignIn":true,"note":null,"canUseOutside":true},{"id":"t2","state":"connected","error":null,)"
            R"("needsSignIn":false,"note":"Shared with x.","canUseOutside":false}],"error":null})");
  // Reading the text back must give an equal value, so each null has to return as an absent one.
  EXPECT_EQ(read_service_reply(text).value(), reply);

  struct Case {
    const char* text;
    // The reply needs "running" and "items", and the item that lacks "needsSignIn" is refused.
    // "error", "note" and "canUseOutside" may be left out.
    bool reads;
  } cases[] = {
      {R"({"running":false,"items":[],"later":{"a":1}})", true},
      {R"({"items":[{"id":"t","state":"connecting","needsSignIn":false,"extra":1}],"running":true,"error":"E."})",
       true},
      {R"({"running":true,"items":[{"id":"t","state":"connecting"}]})", false},
      {R"({"running":true})", false},
      {R"({"items":[]})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_service_reply(c.text).has_value(), c.reads) << c.text;
  // Reads the second text again for its values: a "canUseOutside" that was left out comes back as
  // false.
  auto lenient = read_service_reply(cases[1].text).value();
  EXPECT_EQ(lenient.error, "E.");
  ASSERT_EQ(lenient.items.size(), 1u);
  EXPECT_FALSE(lenient.items[0].can_use_outside);
  EXPECT_EQ(lenient.items[0].note, std::nullopt);
}

}  // namespace
}  // namespace vesk::server
