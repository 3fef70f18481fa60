// parse_xml on a connection list just under the element limit, against one
// plain pass over the same bytes that only counts "<", in the same run. The
// "ratio" counter is parse time / counting time: what building the tree
// (names, attributes, decoded text) costs over merely touching every byte.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/connection_import/xml/xml_reader.h"

namespace {

using vesk::engine::connection_import::parse_xml;
using vesk::engine::connection_import::xml_max_elements;

// Navicat-like: one element per connection with a dozen attributes, and a
// MySQL Workbench-like body of nested value elements with text, until the
// count is just under the limit.
std::string make_document() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Connections Ver=\"1.5\">\n";
  std::size_t elements = 1;
  for (std::size_t i = 0; elements + 4 <= xml_max_elements - 10; ++i) {
    const std::string n = std::to_string(i);
    text += "  <Connection ConnectionName=\"shop &amp; orders " + n + "\" ConnType=\"POSTGRESQL\" Host=\"db" + n +
            ".example.internal\" Port=\"5432\" Database=\"shop\" UserName=\"app\" SSL=\"true\" SSH=\"false\" "
            "SSH_Host=\"\" SSH_Port=\"22\" ReadOnly=\"false\" Encoding=\"65001\">\n"
            "    <value type=\"string\" key=\"hostName\">db" +
            n +
            ".example.internal</value>\n    <value type=\"int\" key=\"port\">5432</value>\n"
            "    <!-- saved by the tool -->\n    <value type=\"string\" key=\"schema\"><![CDATA[shop]]></value>\n"
            "  </Connection>\n";
    elements += 4;
  }
  return text + "</Connections>\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParseXmlNearTheElementLimit(benchmark::State& state) {
  const std::string document = make_document();
  if (!parse_xml(document)) {
    state.SkipWithError("the document does not parse");
    return;
  }
  double parse_seconds = 0, count_seconds = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto root = parse_xml(document);
    benchmark::DoNotOptimize(root);
    parse_seconds += seconds_since(t);

    t = std::chrono::steady_clock::now();
    const auto opens = std::count(document.begin(), document.end(), '<');
    benchmark::DoNotOptimize(opens);
    count_seconds += seconds_since(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse_seconds / n * 1e3;
  state.counters["count_ms"] = count_seconds / n * 1e3;
  state.counters["ratio"] = parse_seconds / count_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(document.size()) * state.iterations());
  state.SetLabel(std::to_string(document.size() >> 10) + " KiB");
}

BENCHMARK(BM_ParseXmlNearTheElementLimit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
