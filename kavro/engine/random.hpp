// The seedable generator of the simulations and the bootstrap: the ChaCha
// stream cipher's keystream read as 32-bit words, keyed directly or from a
// 64-bit seed through the PCG32 output function. The draws are the same on
// every machine for the same key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kavro::engine {

// The ChaCha stream cipher as a random generator: 256-bit key, 64-bit block
// counter from 0, 64-bit nonce 0, output read as little-endian 32-bit words.
template <int Rounds>
class ChaChaStream {
 public:
  explicit ChaChaStream(const std::array<std::uint32_t, 8>& key);
  std::uint32_t next_u32() {
    if (pos_ == kBufferWords) refill();
    return block_[static_cast<std::size_t>(pos_++)];
  }
  // Low half first.
  std::uint64_t next_u64() {
    if (pos_ <= kBufferWords - 2) {
      const std::uint64_t lo = block_[static_cast<std::size_t>(pos_)];
      const std::uint64_t hi = block_[static_cast<std::size_t>(pos_ + 1)];
      pos_ += 2;
      return lo | (hi << 32);
    }
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | (hi << 32);
  }
  // Uniform in [0, n), n > 0, by 128-bit multiply with rejection.
  std::uint64_t index_below(std::uint64_t n);
  // out.size() draws of index_below(n), in order, from the same stream.
  void indices_below(std::uint64_t n, std::span<std::uint64_t> out);
  // The keystream block for a counter value (for checks against references).
  [[nodiscard]] std::array<std::uint32_t, 16> block_at(std::uint64_t counter) const;

  // The stream reads its keystream sixteen blocks (128 64-bit words) at a
  // time; a unit is one such stretch, unit u starting at block 16 u.
  static constexpr std::uint64_t kBlocksPerUnit = 16;
  static constexpr std::size_t kWordsPerUnit = 128;
  // Moves the stream to the start of a unit: the next draw reads its first word.
  void seek_unit(std::uint64_t unit) {
    counter_ = unit * kBlocksPerUnit;
    pos_ = kBufferWords;
  }
  // How many of a unit's 128 words indices_below(n) accepts, for a stream
  // read only through indices_below from the start of a unit (so every draw
  // reads one whole word of the unit in order).
  [[nodiscard]] std::uint32_t accepted_in_unit(std::uint64_t n, std::uint64_t unit) const;

 private:
  // Sixteen consecutive blocks at a time, four side by side.
  static constexpr int kBufferWords = 256;
  void refill();
  static void generate(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out);
  std::array<std::uint32_t, 8> key_;
  std::array<std::uint32_t, kBufferWords> block_{};
  std::uint64_t counter_ = 0;
  int pos_ = kBufferWords;
};
using ChaCha8 = ChaChaStream<8>;
using ChaCha12 = ChaChaStream<12>;
using ChaCha20 = ChaChaStream<20>;

// Eight key words from a 64-bit seed by the PCG32 output function.
[[nodiscard]] std::array<std::uint32_t, 8> seed_key_words(std::uint64_t seed);
// The bootstrap's generator for a seed.
[[nodiscard]] ChaCha8 seeded_chacha8(std::uint64_t seed);

}  // namespace kavro::engine
