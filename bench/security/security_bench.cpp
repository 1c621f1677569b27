// Redaction throughput on texts with and without secrets, and the cost of one
// backup key derivation (64 MiB, three passes).
#include <benchmark/benchmark.h>

#include <string>

#include "kavro/security/backup_key.hpp"
#include "kavro/security/redact.hpp"

namespace {

std::string clean_text(std::size_t size) {
  std::string s;
  while (s.size() < size) s += "sync failed: HTTP 500 from the provider after 3 attempts; retry later. ";
  return s;
}

std::string dirty_text(std::size_t size) {
  std::string s;
  while (s.size() < size) {
    s += "GET /api/v3/myTrades?symbol=BTCUSDT&timestamp=1700000000000&signature=ab12cd34 ";
    s += "{\"apiKey\":\"k\",\"note\":\"x\"} Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw ";
  }
  return s;
}

void BM_RedactClean(benchmark::State& state) {
  const std::string text = clean_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kavro::security::redact_secrets(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactClean)->Arg(200)->Arg(300)->Arg(64 << 10);

void BM_RedactDirty(benchmark::State& state) {
  const std::string text = dirty_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kavro::security::redact_secrets(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactDirty)->Arg(300)->Arg(64 << 10);

void BM_DeriveBackupKey(benchmark::State& state) {
  const std::string salt = "saltsaltsaltsalt";
  for (auto _ : state) {
    auto key = kavro::security::derive_backup_key(
        "a long enough passphrase", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()});
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveBackupKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
