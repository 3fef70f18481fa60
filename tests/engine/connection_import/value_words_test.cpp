#include "engine/connection_import/value_words.h"

#include <gtest/gtest.h>

namespace vesk::engine::connection_import {
namespace {

TEST(ImportValueWords, SslModes) {
  struct Case {
    std::string_view word;
    std::optional<SslMode> mode;
  };
  const Case cases[] = {
      {"allow", SslMode::Prefer},          {"Preferred", SslMode::Prefer},
      {"trust", SslMode::Require},         {" Required\t", SslMode::Require},
      {"DISABLED", SslMode::Off},          {"false", SslMode::Off},
      {"Verify_CA", SslMode::VerifyCa},    {"verify_full", SslMode::VerifyFull},
      {"VERIFY-FULL", SslMode::VerifyFull}, {"VERIFY_IDENTITY", SslMode::VerifyFull},
      {"verifyfull", std::nullopt},        {"verify", std::nullopt},
      {"true", std::nullopt},              {"on", std::nullopt},
      {"1", std::nullopt},                 {"  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ssl_mode_from_word(c.word), c.mode) << c.word;
}

TEST(ImportValueWords, Environments) {
  struct Case {
    std::string_view word;
    std::optional<Environment> env;
  };
  const Case cases[] = {
      {"PROD", Environment::Prod},  {"Production", Environment::Prod}, {" prd ", Environment::Prod},
      {"staging", Environment::Qa}, {"UAT", Environment::Qa},          {"testing", Environment::Qa},
      {"Development", Environment::Dev}, {"localhost", Environment::Local},
      {"live", std::nullopt},       {"prod-eu", std::nullopt},         {"pro_d", std::nullopt},
      {"", std::nullopt},           {" \t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_from_word(c.word), c.env) << c.word;
}

}  // namespace
}  // namespace vesk::engine::connection_import
