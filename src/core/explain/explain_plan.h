#pragma once  // Notes on this area: docs/core/explain.md

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::core {

// One figure the engine printed for a plan step; `name` is the engine's key.
struct PlanMetric {
  std::string name;
  std::string value;

  friend bool operator==(const PlanMetric&, const PlanMetric&) = default;
};

struct PlanNode {
  std::string title;
  std::string explanation;  // a fixed sentence chosen from the title
  std::uint32_t depth = 0;  // 0 for the outermost steps
  std::vector<PlanMetric> metrics;

  friend bool operator==(const PlanNode&, const PlanNode&) = default;
};

// How the database would run (or, analyzed, did run) one statement. The raw
// output is always kept, so nothing is lost when its format is not known.
struct ExplainPlan {
  std::string statement;  // the EXPLAIN statement as run
  bool analyzed = false;
  std::vector<PlanNode> nodes;  // in output order, parents before children
  std::string native;  // cells joined by tabs ("NULL" for NULL), rows by line feeds

  friend bool operator==(const ExplainPlan&, const ExplainPlan&) = default;
};

}  // namespace vesk::core
