#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/store/store.h"
#include "engine/support/fake_keychain.h"
#include "engine/support/raw_db.h"
#include "support/temp_dir.h"

namespace vesk::test {

// A freshly opened store on a temporary folder, with the in-memory secret
// store, and a plain connection beside it for fixtures and checks.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = engine::Store::open(dir_.path() / "vesk.db", keychain_);
    ASSERT_TRUE(opened) << engine::debug_string(opened.error());
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDb>(dir_.path() / "vesk.db");
  }

  TempDir dir_;
  std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
  std::shared_ptr<engine::Store> store_;
  std::unique_ptr<RawDb> raw_;
};

}  // namespace vesk::test
