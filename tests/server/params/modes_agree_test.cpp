// Plain and path-recording reads accept the same inputs and build the same
// records: over inputs made by changing valid params at random, and over
// wholly random JSON.

#include <gtest/gtest.h>

#include <random>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/params/random_params.h"

namespace vesk::server::params {
namespace {

namespace json = base::json;
using testing::ByteSource;
using testing::declared_records;

// Takes exactly one draw from the generator for each byte and keeps its low eight bits. The random
// test counts on this when it skips the draws of earlier parts, so taking several bytes from one
// draw would shift what those parts check.
std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Runs the input through each declared record and not just the one it resembles, once by the
// direct route and once by the held one. An empty string from the probe means agreement; otherwise
// it is the reason, printed with the record's name and the input.
void expect_agreement(const json::Value& input) {
  for (const auto& probe : declared_records()) {
    for (const json::Route route : {json::Route::Direct, json::Route::Held}) {
      const std::string why = probe.check(input, route);
      EXPECT_EQ(why, "") << probe.name << " on " << json::to_string(input);
    }
  }
}

// Replaces one value somewhere inside `value` (or `value` itself), drops a
// member or adds one.
void mutate(json::Value& value, ByteSource& in, std::mt19937& rng) {
  // Walks down at most four levels. At a container with elements, two of the three possible rolls
  // go one level deeper and the third stops there, so the change can land on the whole value, on a
  // leaf or anywhere between.
  json::Value* at = &value;
  for (int depth = 0; depth < 4; ++depth) {
    // The empty check comes before the roll and the index, so an element is never picked from an
    // empty array.
    if (json::Array* a = at->if_array(); a && !a->empty() && in.below(3) != 0) {
      at = &(*a)[in.below(a->size())];
    } else if (json::Object* o = at->if_object(); o && !o->empty() && in.below(3) != 0) {
      at = &(o->begin() + in.below(o->size()))->value;
    } else {
      break;
    }
  }
  // The new value gets 32 bytes of its own, so building it doesn't use up the bytes that steer the
  // walk.
  const auto bytes = random_bytes(rng, 32);
  ByteSource fresh(bytes);
  // At an object, one roll in two sets a member under one of the random keys and ends there. The
  // other falls through and replaces the whole object.
  if (json::Object* o = at->if_object(); o && in.below(2) == 0) {
    // The key and the value draw on different sources, so the unspecified order in which C++
    // evaluates arguments can't change the result.
    o->set(testing::kRandomKeys[in.below(testing::kRandomKeys.size())], testing::random_value(fresh, 2));
    return;
  }
  *at = testing::random_value(fresh, 2);
}

// Valid params of many records; each is changed at random, one test a seed,
// so the seeds run side by side.
constexpr const char* kSeeds[] = {
    R"({"conn":1,"schema":"public","name":"t"})",
    R"([{"column":"id","op":"Is","value":"5"},["a","IsNull"]])",
    R"({"tab":7,"query":{"sort":["n","Desc"],"thenBy":[{"column":"b","dir":"Asc"}],"filters":[],"anyOf":[[["c","Gt","1"]]]}})",
    R"({"schema":"s","name":"n"})",
    R"({"nullable":"x","optional":null,"defaulted":"y","later":7,"tri":"t"})",
    R"({"port":7,"contrast":-3,"scale":1.5,"ratio":2,"count":9})",
    R"({"change":{"kind":"square","side":2,"label":"l","format":"csv"},"format":{"sql":null},"items":[["a","b"]],"sizes":{"a":1},"spec":[null,null]})",
    R"({"label":"x","format":"csv","conn":1,"schema":"s","name":"n"})",
    R"({"id":1,"kind":"circle","radius":3})",
    R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":100,"query":{"filters":[["a","Is","1"]]},"view":2,"generation":3})",
    R"([1,"s","t",0,10,null,1])",
    R"({"action":"connect","id":"x"})",
    R"({"conn":1,"schema":"s","name":"t","id":3,"column":"c","cell":{"kind":"value","value":"v"},"key":["1"],"value":null,"text":"{}","keys":[["1"]],"format":"csv","view":1,"sql":"a=1","chips":[],"groups":[[]]})",
    R"({"conn":1,"schema":"s","name":"t","state":[[["a","Is","x"]],"c",{"Gt":null},1],"text":"","input":{"kind":"pick","pick":{"kind":1,"op":{"Is":{}}}},"values":["a"],"today":"2026-10-01","request":["value","c","Gt","x",null]})",
    R"({"kind":"edit","index":2})",
    R"(["pick",[3,"42"]])",
    R"({"conn":1,"schema":"s","name":"t","column":"c","value":"v","key":["1"],"collapsed":["a"],"row":["a",null]})",
    R"(["v",1,"s","t",["1"],"c"])",
    R"({"conn":1,"tab":2,"sql":"s","selection":[7,3],"caret":4,"scope":"all","atomic":true,"approved":null,"params":{"a":"1"},"timeoutSecs":5})",
    R"([1,2,3,0,"csv",{"delimiter":";","sort":[1,"desc"]},"p",true])",
    R"({"conn":1,"tab":2,"run":3,"index":0,"format":"tsv","rows":[[0,1],{"from":2,"to":3}],"columns":[2,0],"sort":{"column":0,"dir":"asc"},"cell":false})",
    R"([null,"c","t","n","s"])",
    R"({"conn":1,"table":["s","t"],"change":{"name":"fk","op":"foreignKey","columns":["a"],"target":["s","p"],"targetColumns":["id"],"onDelete":"x"}})",
    R"({"conn":1,"table":["s","t"],"change":["createTable",[["id","int",false],{"name":"n","typeName":"t","nullable":true}]]})",
    R"({"conn":1,"table":["s","t"],"columns":[[null,"id","int",false,null,true,false,false]]})",
    R"({"conn":3,"change":{"op":"definition","object":{"schema":"s","name":"g","kind":{"trigger":null},"owner":["s","t"]},"sql":"x"}})",
    R"({"conn":1,"schema":"s","name":"t","order":[2,0],"frozen":1,"widths":[120,null],"text":"a","anchor":{"rowKeys":[["1"]],"col":2,"rows":1},"rowKeys":[["1"]],"cols":[0],"firstRow":3,"source":{"kind":"value","value":"v"},"startCol":1,"cells":["1",null]})",
    R"({"panelPlace":{"right":null},"panelBottomH":240,"panelRightW":1e39,"panelCollapsed":true,"pinned":["a"],"hidden":[],"widths":[["a",120],{"key":"b","width":0}]})",
    R"([[["1"]],["value",null],2,3])",
    R"({"conn":1,"spec":{"table":["s","t"],"scope":{"kind":"filtered","query":{"filters":[["a","Is","1"]]}},"format":"csv","path":"/x","options":{"nullText":"","bom":true},"overwrite":false}})",
    R"(["selected",["id"],[["7",null]]])",
    R"({"draftId":9,"target":["new","s","t",["text"]],"mapping":[{"kind":"source","column":0},["null"],{"kind":"default"}],"mode":{"kind":"upsert","columns":["id"]}})",
    R"({"conn":3,"path":null,"text":"a","format":"json","options":{"delimiter":";","encoding":"latin1","header":true,"nullText":null,"autoLegacy":true}})",
    R"({"connectionId":"c1","level":"readOnly","rowCap":10,"charCap":0,"id":7,"answer":"allow","confirm":"t","limit":5,"resultId":"r"})",
    R"({"conn":1,"id":"42","queryOnly":true,"expectedUser":"u","text":"abc","includeViews":false,"maxTables":5,"searchId":2,"source":"/b","understood":true,"dest":"/d","overwrite":null})",
    R"({"items":[{"key":"k","env":"qa"},["k2"]],"path":"/x","draft":{"name":"x","env":"dev","spec":{"engine":"postgres","ssl":"prefer"}},"sslTouched":true,"portText":"5432","connectionId":"a"})",
};

// The parameter is an index into kSeeds, so a failing test's name tells which params it started
// from.
class ParamsModesChanged : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ParamsModesChanged, AgreeOnChangedValidParams) {
  // A fixed number plus the index gives each test its own sequence, the same on every run, so a
  // failure can be repeated by running that one test.
  std::mt19937 rng(20261214 + GetParam());
  // Each entry of kSeeds has to be valid JSON, because the parse result is dereferenced at once.
  const json::Value valid = *json::parse(kSeeds[GetParam()]);
  // The unchanged params go first, so a disagreement on the seed itself shows up apart from the
  // random changes.
  expect_agreement(valid);
  for (int round = 0; round < 150; ++round) {
    // Each round starts again from the valid params. Otherwise changes would pile up over the 150
    // rounds and the input would soon look nothing like them.
    json::Value changed = valid;
    const auto bytes = random_bytes(rng, 16);
    ByteSource in(bytes);
    // The count is drawn once, before the first change, and gives one to three changes.
    for (std::size_t n = 1 + in.below(3); n > 0; --n) mutate(changed, in, rng);
    expect_agreement(changed);
  }
}

// The range follows the size of the array, so a new seed string gets its test without an edit
// here.
INSTANTIATE_TEST_SUITE_P(EverySeed, ParamsModesChanged, ::testing::Range<std::size_t>(0, std::size(kSeeds)));

// 1,500 random values in ten parts that run side by side; each part skips
// the draws of the parts before it, so together they check the same values.
class ParamsModesRandom : public ::testing::TestWithParam<int> {};

TEST_P(ParamsModesRandom, AgreeOnRandomJson) {
  constexpr int rounds = 150;
  constexpr std::size_t draws = 64;
  std::mt19937 rng(40);
  // Each value takes 64 draws, so part 2 skips 2 * 150 * 64 = 19200 draws and starts at value 300,
  // right where part 1 ends. This holds as long as the loop takes nothing else from the generator.
  rng.discard(static_cast<unsigned long long>(GetParam()) * rounds * draws);
  for (int round = 0; round < rounds; ++round) {
    const auto bytes = random_bytes(rng, draws);
    ByteSource in(bytes);
    expect_agreement(testing::random_value(in));
  }
}

// The end of the range is left out, so the parts are 0 to 9. Ten parts of 150 rounds make the
// 1,500 values; changing either number changes that total.
INSTANTIATE_TEST_SUITE_P(EveryPart, ParamsModesRandom, ::testing::Range(0, 10));

}  // namespace
}  // namespace vesk::server::params
