// Reading one request frame: both forms, the id's range, and the frames that
// cannot be read.

#include "server/wire/request_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/writer.h"

namespace vesk::server {
namespace {

// Passes literal frames to read_envelope and compares the id, method and params, or the exact
// error text. A frame may be an object with its keys in either order, or an array of id, method
// and optional params; absent params read as null. The last test covers read_request_id, which
// gives a plain number and has no way to report an error.
TEST(RequestEnvelope, ReadsBothForms) {
  struct Case {
    std::string text;
    std::uint64_t id;
    std::string method;
    std::string params;
  };
  // 18446744073709551615 is the largest 64-bit id. The `2.50` must keep its trailing zero, so
  // params are compared as text. Repeating the unknown key `extra` is accepted, although repeating
  // `id` is refused.
  const Case cases[] = {
      {R"({"method":"listTabs","id":4})", 4, "listTabs", "null"},
      {R"([4,"listTabs"])", 4, "listTabs", "null"},
      {R"({"id":18446744073709551615,"method":"m","params":{"a":[1,2.50]},"extra":1,"extra":2})",
       18446744073709551615ULL, "m", R"({"a":[1,2.50]})"},
      {" \t\r\n[0,\"m\",null] \n", 0, "m", "null"},
      {R"([1,"m",[true]])", 1, "m", "[true]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto envelope = read_envelope(c.text);
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->id, c.id);
    EXPECT_EQ(envelope->method, c.method);
    EXPECT_EQ(base::json::to_string(envelope->params), c.params);
  }
}

TEST(RequestEnvelope, RefusesWhatIsNotARequest) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 18446744073709551616 is one past the largest id and fails with the same words as -1 and 1.5.
  const Case cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":1})", "missing field `method`"},
      {R"({"id":-1,"method":"m"})", "field `id`: invalid number"},
      {R"({"id":1.5,"method":"m"})", "field `id`: invalid number"},
      {R"({"id":18446744073709551616,"method":"m"})", "field `id`: invalid number"},
      {R"({"id":"7","method":"m"})", "field `id`: invalid type: string \"7\", expected u64"},
      {R"({"id":6,"id":7,"method":"m"})", "duplicate field `id`"},
      {R"({"id":6,"method":"m","method":"n"})", "duplicate field `method`"},
      {R"({"id":6,"method":3})", "field `method`: invalid type: number, expected a string"},
      {R"([1])", "invalid length 1, expected an array of 2 or 3 elements"},
      {R"([1,"m",null,4])", "invalid length 4, expected an array of 2 or 3 elements"},
      {R"("m")", "invalid type: string \"m\", expected a request object or array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto envelope = read_envelope(c.text);
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error(), c.error);
  }
  // A vertical tab is not JSON whitespace, so it fails as trailing text.
  for (const std::string broken : {"", "{", "{} x", "{\"id\":1,\"method\":\"m\"}\v"}) {
    EXPECT_FALSE(read_envelope(broken)) << broken;
  }
}

TEST(RequestEnvelope, SessionReadsTheIdOfObjectsOnly) {
  // 0 stands for an id that could not be read, so it looks the same as a real id of 0. A missing
  // method does not matter here: {"id":7} gives 7.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {R"({"id":7})", 7},       {R"({"id":-1,"method":"m"})", 0}, {R"({"id":1.5})", 0},
      {R"({"id":"7"})", 0},     {R"([7,"m"])", 0},                {"not json", 0},
      {R"({"method":"m"})", 0},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(read_request_id(text), id) << text;
}

}  // namespace
}  // namespace vesk::server
