#pragma once
// Reads a params text the way the request dispatch does, for tables of
// (params text, outcome).

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "server/params/read_params.h"

namespace vesk::server::params::testing {

// "ok", or the final failure text.
template <class T>
std::string outcome(std::string_view method, std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return "(not JSON)";
  auto read = read_params<T>(method, std::move(*parsed));
  return read ? "ok" : read.error();
}

template <class T>
T read_ok(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return T{};
  auto read = read_params<T>("m", std::move(*parsed));
  return read ? std::move(*read) : T{};
}

// "ok", or the reader message of `T` read on its own.
template <class T>
std::string nested_outcome(std::string_view text, base::json::Route route = base::json::Route::Direct) {
  auto parsed = base::json::parse(text);
  if (!parsed) return "(not JSON)";
  auto read = read_nested<T>(std::move(*parsed), route);
  return read ? "ok" : read.error();
}

struct Case {
  const char* params;
  const char* expected;  // "ok", or the text after "Bad params for <method>: "
};

template <class T>
void expect_cases(std::string_view method, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const std::string expected =
        std::string_view(c.expected) == "ok" ? "ok" : "Bad params for " + std::string(method) + ": " + c.expected;
    EXPECT_EQ(outcome<T>(method, c.params), expected) << c.params;
  }
}

// One input read both ways: a listed method's text and the reader message
// a method that is not listed would show.
struct BothModes {
  std::string params;
  std::string path;     // "ok"; "" for the shape text; else the path shown
  std::string message;  // the reader message; unused when "ok"
};

template <class T>
void expect_both_modes(std::string_view listed_method, std::initializer_list<BothModes> cases) {
  for (const BothModes& c : cases) {
    const std::string head = "Bad params for " + std::string(listed_method) + ": ";
    const std::string listed = c.path == "ok"   ? "ok"
                               : c.path.empty() ? head + "the params are missing a field or have the wrong shape"
                                                : head + "`" + c.path + "` is missing, unknown or has the wrong type";
    EXPECT_EQ(outcome<T>(listed_method, c.params), listed) << c.params;
    EXPECT_EQ(nested_outcome<T>(c.params), c.path == "ok" ? "ok" : c.message) << c.params;
  }
}

}  // namespace vesk::server::params::testing
