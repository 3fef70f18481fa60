/*
 * Checks how a column's default from the catalog becomes the fill for a new row: a kind, plus the
 * expression text where the kind is Default.
 */
#include "engine/tables/insert_fill.h"

#include <gtest/gtest.h>

#include "core/catalog/table_structure.h"

namespace vesk::engine {
namespace {

core::StructureColumn with_default(std::optional<std::string> expression, bool nullable = true) {
  core::StructureColumn column;
  column.name = "c";
  column.default_value = std::move(expression);
  column.nullable = nullable;
  return column;
}

TEST(InsertFillTest, DefaultsKeepOnlyWhatTheDatabaseWouldWrite) {
  using K = InsertFill::Kind;
  struct Case {
    std::optional<std::string> expression;
    bool nullable;
    InsertFill fill;
  };
  // A sequence default becomes Auto whatever its case or leading spaces. Otherwise a trailing cast
  // is dropped, as in 'open'::character varying, while a :: inside quotes, in mid-expression,
  // before a quoted type name or with nothing in front of it leaves the text whole. Where there is
  // no expression, nullable decides between Null and Required.
  const std::vector<Case> cases = {
      {"nextval('items_id_seq'::regclass)", false, {K::Auto, ""}},
      {"  NEXTVAL('s')", false, {K::Auto, ""}},
      {"'open'::character varying", true, {K::Default, "'open'"}},
      {"('a'::text)::character varying", true, {K::Default, "('a'::text)"}},
      {"42", true, {K::Default, "42"}},
      {"'x'::\"my'type\"", true, {K::Default, "'x'::\"my'type\""}},
      {"1 + 2::int + 3", true, {K::Default, "1 + 2::int + 3"}},
      {"'a::b'", true, {K::Default, "'a::b'"}},
      {"now()::timestamp(0) without time zone", true, {K::Default, "now()"}},
      {"::int", true, {K::Default, "::int"}},
      {std::nullopt, true, {K::Null, ""}},
      {"   ", false, {K::Required, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(insert_fill_from_default(with_default(c.expression, c.nullable)), c.fill) << c.expression.value_or("-");
  }
}

TEST(InsertFillTest, IdentitiesAreFilledAndGeneratedColumnsHaveNoFill) {
  core::StructureColumn identity = with_default(std::nullopt, false);
  identity.identity = "BY DEFAULT";
  EXPECT_EQ(insert_fill_from_default(identity), (InsertFill{InsertFill::Kind::Auto, ""}));

  // The generated flag outranks the default "0", and a generation expression is enough without the
  // flag. Both give nullopt rather than a fill of some kind.
  core::StructureColumn generated = with_default("0");
  generated.generated = true;
  EXPECT_EQ(insert_fill_from_default(generated), std::nullopt);
  core::StructureColumn computed = with_default(std::nullopt);
  computed.generation_expression = "a + b";
  EXPECT_EQ(insert_fill_from_default(computed), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
