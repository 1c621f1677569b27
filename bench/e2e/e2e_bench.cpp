// The web copy's encryption against its floors, measured in the same run:
//   opening an EW1 or a 4 KiB EI1      <= 1.5 x bare XChaCha20-Poly1305 decrypt + 1 us
//   an 8 MiB EB1 open + gunzip + hash  <= 1.2 x bare decrypt + inflate + SHA-256
//   OPAQUE login finish                <= 1.1 x bare argon2id_hash_raw(3, 65536, 4) in CPU
//                                         time of all threads, <= 70 MiB extra peak
//   reading a 64 MiB manifest          <= 1.5 x the pull reader's plain walk of it
//   a gzip bomb past 256 MiB           refused within the limit + 4 MiB of memory
// Each benchmark reports its floor ("floor_us") and the ratio to it.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavro/core/json/reader.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/e2e/opaque.hpp"
#include "kavro/e2e/testing/opaque_server.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/manifest.hpp"

namespace {

using namespace kavro;
using Clock = std::chrono::steady_clock;

// Adds user and system time over all threads of the process, so work split across threads is
// counted in full.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This is a high-water mark: it never falls when memory is freed. Linux reports it in KiB, the
// unit the callers assume.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The growth of the peak resident size while f runs, measured in a child
// process so that earlier benchmarks' peaks do not hide it.
template <class F>
double extra_peak_mib(F&& f) {
  // The child sends its growth back through this pipe, since nothing else it changes in memory
  // reaches the parent. A result of -1 means the measurement failed.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Taken just before f, so memory already resident in the child is not charged to f.
    long before = peak_kib();
    f();
    long delta = peak_kib() - before;
    if (write(fds[1], &delta, sizeof delta) != sizeof delta) _exit(1);
    // Leaving with _exit skips the exit handlers and buffered output inherited from the parent,
    // which would otherwise run or print twice.
    _exit(0);
  }
  // The parent must drop its write end before reading. If the child dies without writing, read
  // then sees end of file instead of blocking forever.
  close(fds[1]);
  // -1024 KiB becomes -1 after the division, matching the value returned when the pipe cannot be
  // made.
  long delta = -1024;
  if (read(fds[0], &delta, sizeof delta) != sizeof delta) delta = -1024;
  close(fds[0]);
  int status = 0;
  // Reaps the child so that it does not linger as a zombie.
  waitpid(pid, &status, 0);
  return static_cast<double>(delta) / 1024.0;
}

// Times the whole batch with two clock reads and divides, so the clock's own cost is spread over
// reps, which must be above zero.
template <class F>
double average_us(int reps, F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / reps;
}

// Both times must be in the same unit. A ratio of 1.3 means 30% slower than the floor.
void report(benchmark::State& state, double floor_us, double ours_us) {
  state.counters["floor_us"] = floor_us;
  state.counters["ours_us"] = ours_us;
  state.counters["ratio"] = ours_us / floor_us;
}

const std::vector<std::uint8_t> kKey(32, 7);
const std::string kCtx = "acct-1";

// The offset is the length of the header before the 24-byte nonce; ciphertext and tag fill the
// rest. With offset 8 the nonce is bytes 8 to 31 and the ciphertext starts at 32. The out buffer
// must hold the whole plaintext. A failed authentication aborts, so a mismatched input cannot pass
// as a fast floor.
void bare_decrypt(const std::vector<std::uint8_t>& env, std::size_t offset, std::vector<std::uint8_t>& out,
                  const std::vector<std::uint8_t>& aad) {
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, env.data() + offset + 24,
                                                 env.size() - offset - 24, aad.data(), aad.size(),
                                                 env.data() + offset, kKey.data()) != 0) {
    std::abort();
  }
}

void BM_OpenEw1(benchmark::State& state) {
  std::vector<std::uint8_t> secret(32, 1);
  auto env = *e2e::wrap_key(secret, kKey, e2e::text_bytes(kCtx), 1, 1);
  // Rebuilds by hand the associated data that wrap_key authenticated. Fields, order and integer
  // widths must match exactly or bare_decrypt aborts. Building it here keeps that cost out of the
  // floor.
  auto aad = e2e::aad_new("kavro/v1/wrap");
  e2e::aad_push_field(aad, e2e::text_bytes(kCtx));
  aad.push_back(1);
  e2e::aad_push_u32(aad, 1);
  std::vector<std::uint8_t> out(32);
  double floor = average_us(20000, [&] { bare_decrypt(env, 8, out, aad); });
  for (auto _ : state) benchmark::DoNotOptimize(e2e::unwrap_key(kKey, env, e2e::text_bytes(kCtx), 1));
  // Timed again with the same helper and repetition count as the floor, so the ratio compares like
  // with like; the framework's loop above only feeds its own columns.
  double ours = average_us(20000, [&] { benchmark::DoNotOptimize(e2e::unwrap_key(kKey, env, e2e::text_bytes(kCtx), 1)); });
  report(state, floor, ours);
  // The extra microsecond allows for fixed overhead: a floor of 2 us gives a target of 4 us.
  state.counters["target_us"] = 1.5 * floor + 1.0;
}
BENCHMARK(BM_OpenEw1);

void BM_OpenEi1_4KiB(benchmark::State& state) {
  const std::string op = "01hzy3d8v4k9qrstvwxyz01234";
  std::vector<std::uint8_t> plain(4096, 3);
  // The nonce is passed in rather than drawn at random, so every run opens the same envelope.
  auto env = *e2e::with_nonce::seal_inbox_envelope(kKey, 1, e2e::text_bytes(kCtx), op, plain,
                                                  std::vector<std::uint8_t>(24, 2));
  auto aad = e2e::aad_new("kavro/v1/inbox");
  e2e::aad_push_field(aad, e2e::text_bytes(kCtx));
  e2e::aad_push_field(aad, e2e::text_bytes(op));
  e2e::aad_push_u32(aad, 1);
  std::vector<std::uint8_t> out(4096);
  // The header here is 7 bytes, one less than in the key-wrapping envelope.
  double floor = average_us(5000, [&] { bare_decrypt(env, 7, out, aad); });
  for (auto _ : state) benchmark::DoNotOptimize(e2e::open_inbox_envelope(kKey, env, e2e::text_bytes(kCtx), op));
  double ours = average_us(5000, [&] { benchmark::DoNotOptimize(e2e::open_inbox_envelope(kKey, env, e2e::text_bytes(kCtx), op)); });
  report(state, floor, ours);
  state.counters["target_us"] = 1.5 * floor + 1.0;
}
BENCHMARK(BM_OpenEi1_4KiB);

void BM_OpenBlob_8MiB(benchmark::State& state) {
  auto keys = *e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 9), kCtx);
  std::mt19937 rng(1);
  std::string doc;
  // A journal-like document that compresses to just under 8 MiB sealed.
  while (doc.size() < 9'000'000) doc += "{\"n\":\"" + std::to_string(rng()) + std::to_string(rng()) + "\"},";
  auto gz = sync_model::gzip_compress(e2e::text_bytes(doc));
  // Sealing adds 47 bytes: a 7-byte header, a 24-byte nonce and a 16-byte tag. While the result
  // would be too large, the document loses a tenth, so about 9,000,000 bytes become 8,100,000. The
  // cut may split a record, which is harmless because the text is only handled as bytes.
  while (gz.size() + 47 > sync_model::kMaxDataBlob) {
    doc.resize(doc.size() * 9 / 10);
    gz = sync_model::gzip_compress(e2e::text_bytes(doc));
  }
  auto sealed = *sync_model::seal_data_blob(keys, 1, e2e::text_bytes(kCtx), "journal/2024-05", 3, gz);
  // The entry has to describe the blob just sealed: same id, name and numbers, the hash of the
  // uncompressed document, and the sealed size.
  sync_model::ManifestBlob entry{sealed.id, 3, "journal/2024-05", "journal", 1, 0,
                                 sync_model::blob_sha256_hex(e2e::text_bytes(doc)), sealed.envelope.size()};
  e2e::BlobAad baad{e2e::text_bytes(kCtx), sealed.id, 3, 1, 2};
  auto aad = e2e::blob_aad(baad, 1);
  std::vector<std::uint8_t> dec(sealed.envelope.size() - 47);
  std::vector<std::uint8_t> inflated(doc.size());
  auto floor_once = [&] {
    unsigned long long n = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(dec.data(), &n, nullptr, sealed.envelope.data() + 31,
                                                   sealed.envelope.size() - 31, aad.data(), aad.size(),
                                                   sealed.envelope.data() + 7, keys.blob.data()) != 0) {
      state.SkipWithError("floor decryption failed");
      return;
    }
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16, which tells zlib to expect a gzip header and
    // trailer.
    inflateInit2(&z, 31);
    z.next_in = dec.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    // The inflated size is known beforehand and the buffer matches it, so one call with Z_FINISH
    // can do the whole stream.
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    unsigned char h[32];
    crypto_hash_sha256(h, inflated.data(), inflated.size());
    benchmark::DoNotOptimize(h);
  };
  for (auto _ : state) benchmark::DoNotOptimize(sync_model::open_blob(keys, e2e::text_bytes(kCtx), entry, sealed.envelope));
  // Best of interleaved runs: on a busy machine one slow run would decide the ratio.
  double floor = 1e300;
  // The start value is larger than any real time, so the first round always replaces it.
  double ours = 1e300;
  for (int i = 0; i < 7; ++i) {
    floor = std::min(floor, average_us(1, floor_once));
    ours = std::min(ours, average_us(1, [&] {
      benchmark::DoNotOptimize(sync_model::open_blob(keys, e2e::text_bytes(kCtx), entry, sealed.envelope));
    }));
  }
  report(state, floor, ours);
  state.counters["target_ratio"] = 1.2;
  state.counters["envelope_bytes"] = static_cast<double>(sealed.envelope.size());
}
BENCHMARK(BM_OpenBlob_8MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpaqueLoginFinish(benchmark::State& state) {
  auto setup = *e2e::testing::opaque_server_setup();
  auto pw = e2e::text_bytes("correct horse");
  auto start = *e2e::opaque_registration_start(pw);
  auto resp = *e2e::testing::opaque_server_registration_response(setup, start.request, e2e::text_bytes("u"));
  // Registration happens once, and its record serves every login below. The client state is moved
  // in, so it cannot be used for a second finish.
  auto record = e2e::opaque_registration_finish(std::move(start.state), pw, resp)->upload;
  const std::uint8_t salt[16] = {};
  std::uint8_t in[64] = {1};
  std::uint8_t out[64];
  // The floor first, in CPU time of all threads.
  double c0 = cpu_seconds();
  // Three passes over 65536 KiB (64 MiB) in four lanes. The input and salt are placeholders, as
  // the amount of work depends on these parameters and not on the bytes hashed.
  for (int i = 0; i < 3; ++i) argon2id_hash_raw(3, 65536, 4, in, 64, salt, 16, out, 64);
  double floor_cpu = (cpu_seconds() - c0) / 3 * 1e6;
  double ours_cpu = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Finishing consumes the login state, so each iteration needs a new start and server reply.
    // Both are made while the timer is paused and before the CPU reading, leaving only the finish
    // in the figures.
    auto ls = *e2e::opaque_login_start(pw);
    auto ke2 = *e2e::testing::opaque_server_ke2(setup, record, e2e::text_bytes("u"), ls.ke1, {});
    state.ResumeTiming();
    double t = cpu_seconds();
    auto fin = e2e::opaque_login_finish(std::move(ls.state), pw, ke2.ke2, e2e::OpaqueOptions{});
    ours_cpu += (cpu_seconds() - t) * 1e6;
    ++n;
    if (!fin) state.SkipWithError("login failed");
  }
  report(state, floor_cpu, ours_cpu / n);
  state.counters["target_ratio"] = 1.1;
  // The child performs a complete login, because the state cannot be reused, so the peak also
  // includes the start and the server's reply.
  state.counters["extra_peak_mib"] = extra_peak_mib([&] {
    auto ls = *e2e::opaque_login_start(pw);
    auto ke2 = *e2e::testing::opaque_server_ke2(setup, record, e2e::text_bytes("u"), ls.ke1, {});
    benchmark::DoNotOptimize(e2e::opaque_login_finish(std::move(ls.state), pw, ke2.ke2, e2e::OpaqueOptions{}));
  });
  state.counters["target_peak_mib"] = 70;
}
// Makes the framework's CPU column count all threads of the process rather than just the calling
// one.
BENCHMARK(BM_OpaqueLoginFinish)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);

void BM_ReadManifest_64MiB(benchmark::State& state) {
  sync_model::Manifest m;
  m.generation = 1;
  m.adk_version = 1;
  m.schemas = sync_model::current_schemas();
  std::string text;
  for (std::uint32_t i = 0; text.size() < 64u * 1024 * 1024; ++i) {
    sync_model::ManifestBlob b{"d" + std::string(26, 'a'), i, "journal/2024-05/" + std::to_string(i % 999999 + 1),
                               "journal", 1, i, std::string(64, 'f'), 123456};
    m.blobs.push_back(std::move(b));
    // The size is known only after serialising, and doing that for every entry would make the cost
    // quadratic. Checking once per 10,000 entries may overshoot 64 MiB by up to that many entries.
    if (i % 10000 == 0) text = sync_model::manifest_to_json(m);
  }
  text = sync_model::manifest_to_json(m);
  auto walk = [&] {
    // The floor passes over the same text without building a manifest from it.
    core::json::TextReader r(text);
    if (!r.skip_value() || !r.finish()) std::abort();
  };
  for (auto _ : state) benchmark::DoNotOptimize(sync_model::manifest_from_json(text));
  // Best of interleaved runs; the read is timed, not the freeing of what it built.
  double floor = 1e300;
  double ours = 1e300;
  for (int i = 0; i < 5; ++i) {
    floor = std::min(floor, average_us(1, walk));
    // Declared outside the timed lambda but inside the round, so the manifest is destroyed only
    // after the clock has stopped.
    std::optional<std::expected<sync_model::Manifest, core::json::Error>> held;
    ours = std::min(ours, average_us(1, [&] { held.emplace(sync_model::manifest_from_json(text)); }));
    if (!held->has_value()) std::abort();
  }
  report(state, floor, ours);
  state.counters["target_ratio"] = 1.5;
  state.counters["mib"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadManifest_64MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GzipBombRefused(benchmark::State& state) {
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> bomb;
  z_stream z{};
  // Here too, 31 selects the gzip format with the largest window.
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> buf(1 << 16);
  // 300 chunks of 1 MiB inflate to 300 MiB, past the 256 MiB limit, while the compressed stream
  // stays small. Only the last chunk uses Z_FINISH, which writes the trailer and ends the stream.
  for (int i = 0; i < 300; ++i) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    // A completely filled buffer means deflate may have more to give, so the loop repeats until
    // some space is left over.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      // Appends only what this call produced: with 60,000 bytes still free, that is 65,536 -
      // 60,000 = 5,536.
      bomb.insert(bomb.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  for (auto _ : state) {
    // Refusal is the expected result, so a successful return marks the benchmark as failed.
    auto r = sync_model::gunzip_limited(bomb, sync_model::kDataInflateLimit);
    if (r) state.SkipWithError("the bomb was not refused");
  }
  // Run in a child, so memory used while building the bomb or in earlier benchmarks cannot mask
  // the growth from inflating.
  state.counters["extra_peak_mib"] =
      extra_peak_mib([&] { benchmark::DoNotOptimize(sync_model::gunzip_limited(bomb, sync_model::kDataInflateLimit)); });
  state.counters["limit_mib"] = 256 + 4;
}
BENCHMARK(BM_GzipBombRefused)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
