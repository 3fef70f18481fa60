// The guards of "/ws" and "/agent": Origin, token and the query that carries it.

#include "server/http/socket_checks.h"

#include <gtest/gtest.h>

namespace {

using vesk::server::origin_allowed;
using vesk::server::read_socket_query;
using vesk::server::token_matches;

TEST(SocketChecks, Origins) {
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:5173", true},   {"file://", true},
      {"file:///Applications/x", true},  {"https://127.0.0.1", true},
      {"http://127.0.0.1:", true},       {"http://[::1]:8080", true},
      {"http://[::1]", true},            {"http://localhost", true},
      {"http://localhost:5173/", false}, {"http://LOCALHOST", false},
      {"http://example.com", false},     {"http://localhost.evil.com", false},
      {"http://user@localhost", false},  {"null", false},
      {"", false},                       {"http://[::1]x", false},
      {"http://[::1", false},            {"http://127.0.0.1:80a", false},
      {"ws://localhost", false},         {"HTTP://localhost", false},
      {"http://127.0.0.1:80?x", false},  {"http://[::2]:1", false},
  };
  for (const auto& [origin, allowed] : cases) EXPECT_EQ(origin_allowed(origin), allowed) << origin;
}

TEST(SocketChecks, Tokens) {
  const std::string right = "0123456789abcdef";
  EXPECT_TRUE(token_matches(right, right));
  EXPECT_FALSE(token_matches(std::nullopt, right));
  EXPECT_FALSE(token_matches(std::string(), right));
  // Two empty strings are equal and still do not match, so an empty expected token lets nobody in.
  EXPECT_FALSE(token_matches(std::string(), ""));
  // A prefix of 15 characters and an extension to 17 both fail, so the length counts as well as
  // the shared characters.
  EXPECT_FALSE(token_matches(right.substr(0, 15), right));
  EXPECT_FALSE(token_matches(right + "0", right));
  EXPECT_FALSE(token_matches("0123456789abcdeF", right));
}

TEST(SocketChecks, Query) {
  struct Case {
    std::string query;
    // No value means the key is absent; an empty string means `token` was there without a value.
    std::optional<std::string> token;
    std::string error;
  };
  // Keys are decoded before they are compared, so `tok%65n` is `token`. A plain `+` becomes a
  // space while `%2B` stays a plus, and a broken escape is kept as written. A repeated key is an
  // error even when both values agree.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"token=abc", "abc", ""},
      {"other=1&token=abc", "abc", ""},
      {"&&token=abc&", "abc", ""},
      {"token", "", ""},
      {"token=", "", ""},
      {"token=a+b", "a b", ""},
      {"token=a%2Bb", "a+b", ""},
      {"tok%65n=x", "x", ""},
      {"token=a=b", "a=b", ""},
      {"token=%zz", "%zz", ""},
      {"tokens=x", std::nullopt, ""},
      {"token=a&token=a", std::nullopt, "duplicate field `token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto query = read_socket_query(c.query);
    // An empty error text marks a row that must parse.
    if (c.error.empty()) {
      ASSERT_TRUE(query);
      EXPECT_EQ(query->token, c.token);
    } else {
      ASSERT_FALSE(query);
      EXPECT_EQ(query.error(), c.error);
    }
  }
}

}  // namespace
