// libFuzzer entry for the params reader: the first byte picks a declared
// record, the rest builds a JSON value (so every input is a value the
// reader can meet). Both reading modes must agree on it; a disagreement or
// any broken invariant aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "server/params/random_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk::server::params::testing;
  namespace json = vesk::base::json;
  if (size == 0) return 0;
  const auto records = declared_records();
  const RecordProbe& probe = records[data[0] % records.size()];
  ByteSource in(std::span(data + 1, size - 1));
  const json::Value input = random_value(in);
  for (const json::Route route : {json::Route::Direct, json::Route::Held}) {
    const std::string why = probe.check(input, route);
    if (!why.empty()) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(probe.name.size()), probe.name.data(), why.c_str());
      std::abort();
    }
  }
  return 0;
}
