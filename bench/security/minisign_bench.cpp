// Verifying a 100 MB prehashed update package against hashing it alone:
// the signature check adds two Ed25519 verifications to one BLAKE2b pass.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "kavro/security/minisign.hpp"

namespace {

constexpr std::size_t kSize = 100u << 20;

// sodium_init picks the fastest BLAKE2b for this CPU; before it the portable
// one runs, so the floor would be slower than the check it bounds.
const std::vector<std::uint8_t>& package() {
  static const std::vector<std::uint8_t> p = [] {
    if (sodium_init() < 0) std::abort();
    std::vector<std::uint8_t> v(kSize);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return v;
  }();
  return p;
}

struct Signed {
  kavro::security::MinisignKey key;
  kavro::security::MinisignSignature sig;
};

const Signed& signed_package() {
  static const Signed s = [] {
    if (sodium_init() < 0) std::abort();
    Signed out;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(out.key.public_key.data(), sk.data());
    randombytes_buf(out.key.key_id.data(), out.key.key_id.size());
    std::array<unsigned char, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), package().data(), package().size(), nullptr, 0);
    out.sig.prehashed = true;
    out.sig.key_id = out.key.key_id;
    crypto_sign_detached(out.sig.signature.data(), nullptr, digest.data(), digest.size(), sk.data());
    out.sig.trusted_comment = "timestamp:1765000000\tversion:1.4.1";
    std::vector<unsigned char> global(out.sig.signature.begin(), out.sig.signature.end());
    global.insert(global.end(), out.sig.trusted_comment.begin(), out.sig.trusted_comment.end());
    crypto_sign_detached(out.sig.global_signature.data(), nullptr, global.data(), global.size(), sk.data());
    return out;
  }();
  return s;
}

void BM_Blake2bAlone(benchmark::State& state) {
  (void)package();  // made before the timing
  std::array<unsigned char, 64> digest{};
  for (auto _ : state) {
    crypto_generichash(digest.data(), digest.size(), package().data(), package().size(), nullptr, 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_Blake2bAlone)->Unit(benchmark::kMillisecond);

void BM_VerifyPrehashedPackage(benchmark::State& state) {
  const auto& s = signed_package();
  (void)package();
  for (auto _ : state) {
    auto ok = kavro::security::verify_minisign(s.key, s.sig, package(), "1.4.1");
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_VerifyPrehashedPackage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
