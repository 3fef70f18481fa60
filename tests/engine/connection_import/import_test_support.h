#pragma once

// Helpers the readers' tests share: unwrapping an outcome, and property
// lists written as XML or converted to the binary form the tools save.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import::import_test {

inline ImportReading reading_of(ImportFileOutcome outcome) {
  EXPECT_TRUE(std::holds_alternative<ImportReading>(outcome));
  if (!std::holds_alternative<ImportReading>(outcome)) return {};
  return std::get<ImportReading>(std::move(outcome));
}

inline std::string failure_of(const ImportFileOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<ImportContentFailure>(outcome));
  if (!std::holds_alternative<ImportContentFailure>(outcome)) return {};
  return std::get<ImportContentFailure>(outcome).message;
}

inline std::string plist(std::string_view body) { return "<plist version=\"1.0\">" + std::string(body) + "</plist>"; }

// The same list as libplist writes it in binary.
inline std::string to_binary_plist(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  if (root == nullptr) return {};
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  std::string out(bin, length);
  std::free(bin);
  return out;
}

}  // namespace vesk::engine::connection_import::import_test
