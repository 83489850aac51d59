// Our wire encoding and decoding beside plain nlohmann json on the same records, so the cost of
// the rules (escaping, case-blind lookup, raw arguments kept) shows as a ratio.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "rpc/records.h"

namespace lumitrove::rpc {
namespace {

std::string StatusResult() {
  std::string result = R"({"stage":"connected","detail":"<ok> & fine","counters":[)";
  for (int i = 0; i < 64; ++i) {
    if (i) result += ',';
    result += R"({"rx":12345678901,"tx":987654321,"name":"\u0441\u0435\u0442\u044c )" +
              std::to_string(i) + "\"}";
  }
  return result + "]}";
}

const std::string& RequestText() {
  static const std::string kText = [] {
    return R"({"id":12345,"channel":"lumitrove/vpn","method":"connect","args":)" + StatusResult() +
           "}";
  }();
  return kText;
}

void BM_EncodeResponse(benchmark::State& state) {
  const Response response{7, RawJson{StatusResult()}, std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(Encode(response));
}

// The same relay done with nlohmann alone: parse the result text, then dump the response.
void BM_NlohmannRelayResponse(benchmark::State& state) {
  const std::string result = StatusResult();
  for (auto _ : state) {
    nlohmann::ordered_json response = {{"id", 7}, {"result", nlohmann::json::parse(result)}};
    benchmark::DoNotOptimize(response.dump());
  }
}

void BM_DecodeRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decode<Request>(RequestText()));
}

void BM_NlohmannParseRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(RequestText()));
}

BENCHMARK(BM_EncodeResponse);
BENCHMARK(BM_NlohmannRelayResponse);
BENCHMARK(BM_DecodeRequest);
BENCHMARK(BM_NlohmannParseRequest);

}  // namespace
}  // namespace lumitrove::rpc

BENCHMARK_MAIN();
