#include "kavro/engine/random.hpp"

#include <bit>

#include "kavro/core/decimal.hpp"  // Uint128

namespace kavro::engine {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

template <int Rounds>
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
  std::array<std::uint32_t, 16> s{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                                  key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                                  static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), 0u, 0u};
  std::array<std::uint32_t, 16> x = s;
  for (int i = 0; i < Rounds; i += 2) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < 16; ++i) x[i] += s[i];
  return x;
}

}  // namespace

template <int Rounds>
ChaChaStream<Rounds>::ChaChaStream(const std::array<std::uint32_t, 8>& key) : key_(key) {}

namespace {

// Four blocks in the lanes of 128-bit vectors: the same arithmetic as
// chacha_block, lane j holding block counter + j.
__extension__ typedef std::uint32_t V4 __attribute__((vector_size(16)));

inline V4 rotl4(V4 v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter4(V4& a, V4& b, V4& c, V4& d) {
  a += b; d ^= a; d = rotl4(d, 16);
  c += d; b ^= c; b = rotl4(b, 12);
  a += b; d ^= a; d = rotl4(d, 8);
  c += d; b ^= c; b = rotl4(b, 7);
}

template <int Rounds>
void chacha_four_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
  V4 s[16];
  const std::uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 0; i < 4; ++i) s[i] = V4{constants[i], constants[i], constants[i], constants[i]};
  for (int i = 0; i < 8; ++i) s[4 + i] = V4{key[static_cast<std::size_t>(i)], key[static_cast<std::size_t>(i)],
                                            key[static_cast<std::size_t>(i)], key[static_cast<std::size_t>(i)]};
  std::uint32_t lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(j);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  s[12] = V4{lo[0], lo[1], lo[2], lo[3]};
  s[13] = V4{hi[0], hi[1], hi[2], hi[3]};
  s[14] = V4{0, 0, 0, 0};
  s[15] = V4{0, 0, 0, 0};
  V4 x[16];
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < Rounds; r += 2) {
    quarter4(x[0], x[4], x[8], x[12]);
    quarter4(x[1], x[5], x[9], x[13]);
    quarter4(x[2], x[6], x[10], x[14]);
    quarter4(x[3], x[7], x[11], x[15]);
    quarter4(x[0], x[5], x[10], x[15]);
    quarter4(x[1], x[6], x[11], x[12]);
    quarter4(x[2], x[7], x[8], x[13]);
    quarter4(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) {
    const V4 v = x[i] + s[i];
    for (int j = 0; j < 4; ++j) out[j * 16 + i] = v[j];
  }
}

}  // namespace

template <int Rounds>
void ChaChaStream<Rounds>::refill() {
  for (std::size_t k = 0; k < block_.size(); k += 64) {
    chacha_four_blocks<Rounds>(key_, counter_, block_.data() + k);
    counter_ += 4;
  }
  pos_ = 0;
}

template <int Rounds>
std::array<std::uint32_t, 16> ChaChaStream<Rounds>::block_at(std::uint64_t counter) const {
  return chacha_block<Rounds>(key_, counter);
}

template <int Rounds>
std::uint64_t ChaChaStream<Rounds>::index_below(std::uint64_t n) {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const core::Uint128 p = static_cast<core::Uint128>(next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

template <int Rounds>
void ChaChaStream<Rounds>::indices_below(std::uint64_t n, std::span<std::uint64_t> out) {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  std::size_t k = 0;
  while (k < out.size()) {
    if (pos_ == kBufferWords) refill();
    if ((pos_ & 1) != 0 || pos_ > kBufferWords - 2) {
      out[k++] = index_below(n);
      continue;
    }
    // Whole 64-bit words left in the buffer: the same rule as index_below,
    // without the per-draw buffer checks. Each product is stored and kept
    // only when accepted, so the loop has no data-dependent branch.
    int pos = pos_;
    while (pos <= kBufferWords - 2 && k < out.size()) {
      const std::size_t words = static_cast<std::size_t>(kBufferWords - pos) / 2;
      const std::size_t room = out.size() - k;
      const std::size_t take = words < room ? words : room;
      const std::uint32_t* w = block_.data() + pos;
      std::uint64_t* dst = out.data();
      std::size_t kk = k;
      for (std::size_t j = 0; j < take; ++j) {
        const std::uint64_t x = static_cast<std::uint64_t>(w[2 * j]) | (static_cast<std::uint64_t>(w[2 * j + 1]) << 32);
        const core::Uint128 p = static_cast<core::Uint128>(x) * n;
        dst[kk] = static_cast<std::uint64_t>(p >> 64);
        kk += static_cast<std::uint64_t>(p) <= zone ? 1u : 0u;
      }
      // A rejected draw leaves room, so the buffer may be used up with k short.
      k = kk;
      pos += static_cast<int>(2 * take);
    }
    pos_ = pos;
  }
}

template class ChaChaStream<8>;
template class ChaChaStream<12>;
template class ChaChaStream<20>;

std::array<std::uint32_t, 8> seed_key_words(std::uint64_t seed) {
  std::array<std::uint32_t, 8> k{};
  std::uint64_t state = seed;
  for (std::uint32_t& w : k) {
    state = state * 6364136223846793005ull + 11634580027462260723ull;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<int>(state >> 59);
    w = std::rotr(xorshifted, rot);
  }
  return k;
}

ChaCha8 seeded_chacha8(std::uint64_t seed) { return ChaCha8(seed_key_words(seed)); }

}  // namespace kavro::engine
