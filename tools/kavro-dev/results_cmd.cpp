// kavro-dev results: the command-result records by name.
//   results list                      one line per record: its name and key count
//   results sample NAME empty|filled  the record's sample text (the goldens' inputs)
//   results write NAME JSON           reads the record's own JSON form and prints its result text
//   results floats N SEED             N doubles as "<16 hex digits of the bits> <result text>",
//                                     the corpus of the float checks
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "shell/results/catalogue.hpp"
#include "shell/results/float_text.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

int cmd_results_list(Args args) {
  if (!args.empty()) return usage_fail("results list");
  for (const auto& r : results::record_catalogue()) {
    std::printf("%.*s %zu\n", static_cast<int>(r.name.size()), r.name.data(), r.keys);
  }
  return 0;
}

const results::RecordInfo* named(std::string_view name) { return results::find_record(name); }

int cmd_results_sample(Args args) {
  if (args.size() != 2 || (args[1] != "empty" && args[1] != "filled")) {
    return usage_fail("results sample NAME empty|filled");
  }
  const auto* r = named(args[0]);
  if (r == nullptr) return dev_fail("unknown record " + std::string(args[0]));
  return dev_ok(r->sample(args[1] == "filled"));
}

int cmd_results_write(Args args) {
  if (args.size() != 2) return usage_fail("results write NAME JSON");
  const auto* r = named(args[0]);
  if (r == nullptr) return dev_fail("unknown record " + std::string(args[0]));
  auto text = r->rewrite(args[1]);
  if (!text) return dev_fail(text.error());
  return dev_ok(*text);
}

double from_bits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int cmd_results_floats(Args args) {
  if (args.size() != 2) return usage_fail("results floats N SEED");
  const auto n = std::stoull(std::string(args[0]));
  std::mt19937_64 rng(std::stoull(std::string(args[1])));
  std::string line;
  auto emit = [&line](double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    line.clear();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    line += hex;
    line += ' ';
    results::write_float(line, v);
    std::printf("%s\n", line.c_str());
  };
  std::uint64_t written = 0;
  auto put = [&](double v) {
    if (written < n && std::isfinite(v)) {
      emit(v);
      ++written;
    }
  };
  // Fixed edges: zeros, the notation boundaries, the extremes.
  for (double v : {0.0, -0.0, 1e21, 1e20, 999999999999999900000.0, 1e-6, 1e-7, 9.99999e-7, 0.000001234, 5e-324,
                   -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 0.2 + 0.1, 100.0, -100.0,
                   123456789012345680000.0, 9007199254740993.0, 4.35, 1.0 / 3.0}) {
    put(v);
  }
  // Powers of ten and their negatives.
  for (int e = -323; e <= 308; ++e) {
    put(std::pow(10.0, e));
    put(-std::pow(10.0, e));
  }
  std::uniform_int_distribution<std::uint64_t> any;
  std::uint64_t k = 0;
  while (written < n) {
    const std::uint64_t r = any(rng);
    switch (k++ % 4) {
      case 0: put(from_bits(r)); break;                                 // random bits
      case 1: put(static_cast<double>(static_cast<std::int64_t>(r) >> (r % 60))); break;  // integers
      case 2: put(from_bits(r & 0x800FFFFFFFFFFFFFULL)); break;        // subnormals
      default: put(from_bits((r & 0x800FFFFFFFFFFFFFULL) | ((0x3C0ULL + r % 0x80ULL) << 52))); break;  // 1e-19..1e19
    }
  }
  return 0;
}

KAVRO_DEV_COMMAND("results", "list", "(every result record: name and key count)", cmd_results_list);
KAVRO_DEV_COMMAND("results", "sample", "NAME empty|filled  (the record's sample text)", cmd_results_sample);
KAVRO_DEV_COMMAND("results", "write", "NAME JSON  (record JSON -> its result text)", cmd_results_write);
KAVRO_DEV_COMMAND("results", "floats", "N SEED  (float corpus: bits and text per line)", cmd_results_floats);

}  // namespace
}  // namespace kavro::dev
