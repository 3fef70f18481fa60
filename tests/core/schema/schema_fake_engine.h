#pragma once
// A fake engine for the schema operations: scripted table structures and
// object lists, script runs through the real run loop on a fake connection.

#include <functional>

#include "core/catalog/object_list.h"
#include "core/run/fake_engine.h"

namespace vesk::core::test {

class SchemaFakeEngine final : public FakeEngine {
 public:
  using FakeEngine::FakeEngine;

  // Each load answers the next; the last one repeats.
  std::vector<Result<TableStructure>> structures{fail(table_not_found_error(TableRef{"s", "t"}))};
  std::function<Result<TableStructure>(const TableRef&)> load;  // when set, answers every load
  std::vector<Result<ObjectList>> lists{ObjectList{}};
  int structure_loads = 0;
  int list_loads = 0;

  base::Async<Result<TableStructure>> table_structure(TableRef table) override {
    ++structure_loads;
    if (load) co_return load(table);
    co_return next(structures, structure_loads);
  }

  base::Async<Result<ObjectList>> list_objects() override {
    ++list_loads;
    co_return next(lists, list_loads);
  }

 private:
  template <class T>
  static T next(const std::vector<T>& answers, int call) {
    return answers[std::min<std::size_t>(static_cast<std::size_t>(call - 1), answers.size() - 1)];
  }
};

}  // namespace vesk::core::test
