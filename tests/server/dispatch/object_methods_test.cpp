/*
 * Builds object references from text lengths alone and compares the refusal that check_object_ref
 * gives with the expected sentence, or with nullopt when the reference passes. The table of cases
 * fixes both the limits and which refusal wins when several texts are too long. A last case shows
 * how length is counted.
 */
#include "server/dispatch/object_methods.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::server {
namespace {

params::ObjectRefDto object(std::size_t schema, std::size_t name, std::size_t identity,
                            std::optional<std::pair<std::size_t, std::size_t>> owner = std::nullopt) {
  params::ObjectRefDto ref;
  ref.schema = params::Text(std::string(schema, 's'));
  ref.name = params::Text(std::string(name, 'n'));
  ref.kind = core::ObjectKind::Trigger;
  ref.identity = params::Text(std::string(identity, 'i'));
  // The pair holds the lengths of the owner's schema and table name, in that order.
  if (owner) ref.owner = params::TableRefDto{std::string(owner->first, 'o'), std::string(owner->second, 't')};
  return ref;
}

// The checks run in a fixed order, each text at its own limit, and only
// the owner's table name is checked of the owner.
TEST(CheckObjectRef, ChecksEachTextInOrderAtItsLimit) {
  struct Case {
    params::ObjectRefDto object;
    std::optional<std::string> refusal;
  };
  // The first row sits exactly on each limit, with an owner schema of 300 that still passes. The
  // next row breaks every limit, and each later one empties one more text, so the next check in
  // line gives the refusal.
  const Case cases[] = {
      {object(200, 200, 4096, std::pair{300, 200}), std::nullopt},
      {object(201, 201, 4097, std::pair{0, 201}), "The schema can be at most 200 characters"},
      {object(0, 201, 4097, std::pair{0, 201}), "The object name can be at most 200 characters"},
      {object(0, 0, 4097, std::pair{0, 201}), "The object identity can be at most 4096 characters"},
      {object(0, 0, 0, std::pair{0, 201}), "The table name can be at most 200 characters"},
      {object(0, 0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_object_ref(c.object), c.refusal) << c.refusal.value_or("(passes)");
  }
  // Characters, not bytes: 200 two-byte letters pass.
  params::ObjectRefDto wide = object(0, 0, 0);
  std::string name;
  // Each round adds one two-byte letter, so the name ends at 200 characters in 400 bytes. A limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
  wide.name = params::Text(name);
  EXPECT_EQ(check_object_ref(wide), std::nullopt);
}

}  // namespace
}  // namespace vesk::server
