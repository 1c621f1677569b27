// The account client against its floors, measured interleaved on the same
// inputs; each benchmark reports floor_us, ours_us, ratio and its target.
//   signing:   ≤ 1.2 × libsodium's crypto_sign_detached + SHA-256 of the
//              same text and body;
//   status:    account_status_view with its JSON ≤ 1.5 × the writer alone on
//              the same record + 1 µs;
//   reader:    a 4 KiB DeviceTokenResponse ≤ 3 × the tree parse of
//              kavro/core/json on the same bytes;
//   retries:   a clean signed call to the service stand-in (GET
//              /api/v1/sync/status over loopback HTTP) through the retry
//              wrapper ≤ 1.05 × the same signed call made once, without it.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "kavro/app/context.hpp"
#include "kavro/app/service_account/account_flows.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/service_account/endpoints.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/service_standin.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/app/service_account/signer.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/results/service_results.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kavro;

// Reads the clock once around the whole batch and divides, so the cost of the clock is shared by
// all the calls. reps must be above zero.
template <class F>
double average_us(int reps, F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / reps;
}

// Best of interleaved rounds: one slow round on a busy machine decides nothing.
template <class Floor, class Ours>
std::pair<double, double> best_of(int rounds, int reps, Floor&& floor, Ours&& ours) {
  // Starts above any time that can be measured, so the first round always replaces it.
  double f = 1e300;
  double o = 1e300;
  for (int r = 0; r < rounds; ++r) {
    // Each side keeps its lowest batch average. With 5 rounds of 2,000 calls, each side makes
    // 10,000 calls and returns the best of five averages; the two minima may come from different
    // rounds.
    f = std::min(f, average_us(reps, floor));
    o = std::min(o, average_us(reps, ours));
  }
  return {f, o};
}

// Adds counters to the benchmark's result line. A ratio of 1.0 means no cost over the floor. The
// targets are reported beside it and nothing here fails when one is missed.
void report(benchmark::State& state, double floor_us, double ours_us) {
  state.counters["floor_us"] = floor_us;
  state.counters["ours_us"] = ours_us;
  state.counters["ratio"] = ours_us / floor_us;
}

// A context on a fresh data folder under `dir`, credentials kept in memory.
std::shared_ptr<app::AppContext> open_in(const std::filesystem::path& dir) {
  // Starts from nothing: a folder left by an earlier process with the same id would otherwise
  // bring its stored account into this run.
  std::filesystem::remove_all(dir);
  app::OpenOptions o;
  o.data_dir = dir / "data";
  o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
  o.emitter = std::make_shared<app::testing::RecordingEmitter>();
  o.credentials = std::make_shared<app::testing::MemoryCredentialStore>();
  auto opened = app::open_app_context(o);
  if (!opened) std::abort();
  return *opened;
}

void BM_SignRequest(benchmark::State& state) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) std::abort();
  const std::vector<std::uint8_t> seed(32, 5);
  auto signer = *app::DeviceSigner::from_seed("pc_0123456789abcdef", seed);
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  // The floor's key pair comes from the same seed as the signer, so both sides sign with the same
  // key. The 64-byte secret key is the form crypto_sign_detached takes.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  const std::string body = R"({"device_id":"pc_0011223344556677","app_version":"1.4.0"})";
  std::array<std::uint8_t, 16> nonce{};
  // The floor's nonce text is encoded once, outside the timing, while ours is handed the raw
  // bytes. A fixed nonce will do here because no request is sent.
  const std::string nonce_text = app::base64url_encode(nonce);
  auto floor = [&] {
    std::array<unsigned char, 32> h{};
    crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // 32 hash bytes give 64 hex digits, and sodium_bin2hex also writes a closing zero byte: 65 in
    // all.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, h.data(), h.size());
    // Building the canonical text is part of the floor, so the ratio shows only what the signer
    // adds around hashing, text and signature.
    const std::string text = app::device_canonical_text("POST", "/api/v1/device/token", 1700000000000, nonce_text, hex);
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk.data());
    benchmark::DoNotOptimize(sig);
  };
  // The body is hashed inside the call, as in the floor; hashing it once beforehand would make
  // ours look cheaper than it is.
  auto ours = [&] {
    benchmark::DoNotOptimize(
        signer.authorization("POST", "/api/v1/device/token", 1700000000000, nonce, app::sha256_hex(body)));
  };
  // This loop gives the library's own time for ours alone. The comparison with the floor runs
  // after it, outside that time, and the other benchmarks here follow the same order.
  for (auto _ : state) ours();
  auto [f, o] = best_of(5, 2000, floor, ours);
  report(state, f, o);
  state.counters["target_ratio"] = 1.2;
}
BENCHMARK(BM_SignRequest);

void BM_AccountStatusView(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-account-{}", ::getpid());
  auto ctx = open_in(dir);
  (void)app::update_stored_account(*ctx, [](core::StoredAccount& a) {
    core::Session s;
    s.email = "marta.rossi@esempio.it";
    s.account_id = "acc_1";
    s.handle = "pc_0123456789abcdef";
    s.signed_in_at = 1700000000000;
    s.last_ok_at = 1700000000000;
    s.last_attempt_at = 1700000000000;
    for (int i = 0; i < 3; ++i) {
      s.new_browsers.push_back({fmt::format("ws_000000000000000{}", i), "Firefox", false, false, 1, 2, false});
    }
    // Names the second of the three browsers above (i = 1), so the stored session has both
    // dismissed and undismissed ones.
    s.dismissed_browsers = {"ws_0000000000000001"};
    a.session = s;
  });
  // Built once, so the floor only writes JSON. Ours builds the view from the context on each call,
  // and the gap between them is the cost of building it.
  const app::AccountStatusView fixed = app::account_status_view(*ctx);
  auto floor = [&] { benchmark::DoNotOptimize(results::account_status_json(fixed)); };
  auto ours = [&] { benchmark::DoNotOptimize(results::account_status_json(app::account_status_view(*ctx))); };
  for (auto _ : state) ours();
  auto [f, ov] = best_of(5, 5000, floor, ours);
  report(state, f, ov);
  // An absolute limit in microseconds, to be held against ours_us and not against the ratio: a
  // floor of 4 µs allows 7 µs.
  state.counters["target_us"] = 1.5 * f + 1.0;
  ctx.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AccountStatusView);

void BM_ReadDeviceTokenReply(benchmark::State& state) {
  std::string browsers;
  // Stops at the first entry that brings the list to 3,800 bytes. An entry has 156 characters plus
  // a comma between entries: 24 entries make 3,767, so a 25th is added and the list ends at 3,924.
  // The fields around it bring the body to about 4 KiB.
  for (int i = 0; browsers.size() < 3800; ++i) {
    if (i > 0) browsers += ',';
    browsers += fmt::format(
        R"({{"handle":"ws_{:016x}","ua_family":"Firefox","remember":true,"approved":false,"created_at":1700000000000,"last_seen":1700000000{:03},"current":false}})",
        i, i);
  }
  // This text is joined and not formatted, so its braces stand as written: the last three close
  // storage, flags and the reply itself.
  const std::string body = R"({"handle":"pc_0123456789abcdef","account_id":"acc_1","flags":{"key_state":"active",)"
                           R"("password_reset_at":null,"publisher":"pc_0123456789abcdef","require_pc_approval":true,)"
                           R"("new_browsers":[)" + browsers + R"(],"storage":{"used":1024,"quota":104857600}}})";
  // Checked once before timing, since a reply refused early would give a fast but meaningless
  // figure.
  if (!app::read_device_token_response(body)) std::abort();
  auto floor = [&] { benchmark::DoNotOptimize(core::json::parse(body)); };
  auto ours = [&] { benchmark::DoNotOptimize(app::read_device_token_response(body)); };
  for (auto _ : state) ours();
  auto [f, o] = best_of(5, 500, floor, ours);
  report(state, f, o);
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["target_ratio"] = 3.0;
}
BENCHMARK(BM_ReadDeviceTokenReply);

// A PC signed in to the stand-in; each call signs afresh (a new time stamp
// and nonce), as the stand-in refuses a nonce seen before.
void BM_SignedCallRetryWrapper(benchmark::State& state) {
  // Declared first and so destroyed last: the configuration below points at its address, and every
  // call needs it running.
  app::testing::ServiceStandin standin;
  app::ServiceConfig config{"svc.kavro.test", "supporto@svc.kavro.test", standin.base_url()};
  // Leaves out the costly password stretching during registration, which is only preparation and
  // not timed.
  config.ksf = e2e::OpaqueKsf::Identity;
  config.rate_per_sec = 1e9;  // the limiter is not what is measured
  app::set_service_config(config);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-signed-{}", ::getpid());
  auto ctx = open_in(dir);
  const std::string email = "marta@esempio.it";
  if (!app::register_start(*ctx, email)) std::abort();
  if (!app::register_account(*ctx, email, standin.code_for(email).value_or(""),
                             security::SecretString("Password-di-prova-1"))) {
    std::abort();
  }
  // Registration leaves the session in the stored account; it is copied out here, and a missing
  // one ends the run.
  auto session = ctx->stored_account.read([](const core::StoredAccount& a) { return a.session; });
  if (!session) std::abort();
  auto signer = app::device_key_or_sign_out(*ctx, *session);
  auto client = app::shared_http_client(*ctx);
  auto row = app::check_account_endpoint(net::RequestMethod::Get, "/api/v1/sync/status");
  if (!signer || !client || !row) std::abort();
  const net::ReadEndpoint* bound = nullptr;
  // Looks up the client's own entry equal to the checked endpoint, and the request is built from
  // that one. The loop variable must stay a reference: the pointer has to lead into the policy's
  // list, not to a copy that ends with the pass.
  for (const auto& r : (*client)->policy->reads) {
    if (r == **row) bound = &r;
  }
  if (bound == nullptr) std::abort();
  // With once set, the call is made a single time without the retry wrapper. Any reply other than
  // 200 aborts, so a failed or refused call never enters the averages.
  const auto call = [&](bool once) {
    net::NetRequest req = net::net_request(*bound);
    req.headers.emplace_back("Accept", "application/json");
    // The request is moved away by sending, so each call builds a new one; both sides pay for that
    // alike.
    auto reply = app::send_service_request(**client, std::move(req), &*signer, once);
    if (!reply || reply->status != 200) std::abort();
    benchmark::DoNotOptimize(reply);
  };
  for (auto _ : state) call(false);
  // A 5% margin is easily lost in loopback noise, so this takes 21 short rounds, 2,100 calls a
  // side.
  auto [f, ov] = best_of(21, 100, [&] { call(true); }, [&] { call(false); });
  report(state, f, ov);
  state.counters["target_ratio"] = 1.05;
  ctx.reset();
  app::set_service_config({});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SignedCallRetryWrapper);

}  // namespace

BENCHMARK_MAIN();
