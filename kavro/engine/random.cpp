/*
 * Turns a 256-bit key into ChaCha keystream and the keystream into uniform integers below a bound.
 * The stream buffers sixteen blocks, or 256 words, at a time: refill calls generate, which picks
 * the widest vector routine the processor supports, and all routines must give the words
 * chacha_block would give. Single draws and bulk draws apply one rejection rule to 64-bit words
 * taken in order, so they can be mixed on one stream without changing the results.
 * accepted_in_unit applies the same rule to a unit it generates for itself, leaving the stream's
 * position alone. The seed functions at the end derive a key from a 64-bit seed.
 */
#include "kavro/engine/random.hpp"

#include <bit>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers initialise their placeholder operands from
// themselves, which -Wuninitialized reports at every inlined use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "kavro/core/decimal.hpp"  // Uint128

namespace kavro::engine {

namespace {

// c must lie in 1..31, because a count of 0 would shift a 32-bit value by 32, which is undefined.
// The calls here use 16, 12, 8 and 7.
constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

// The four lines depend on each other in sequence: each addition feeds the xor and rotation after
// it. Reordering them or changing a count changes the whole keystream.
inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

// Scalar form of the block function and the reference for the vector routines. Rounds must be
// even, since one pass of the loop does two rounds.
template <int Rounds>
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
  // State layout: four constants, eight key words, the counter with its low half in word 12 and
  // its high half in word 13, then two zero nonce words. The vector routines fill s[0..15] in the
  // same order.
  std::array<std::uint32_t, 16> s{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                                  key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                                  static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), 0u, 0u};
  std::array<std::uint32_t, 16> x = s;
  for (int i = 0; i < Rounds; i += 2) {
    // The first four calls mix the columns of the 4 x 4 state, the next four its diagonals. Within
    // each group the calls touch disjoint words, which is why their order inside a group does not
    // matter.
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  // Adding the input state back is part of the cipher: without it the rounds could be run
  // backwards from the output to the key.
  for (std::size_t i = 0; i < 16; ++i) x[i] += s[i];
  return x;
}

}  // namespace

// Nothing is generated here. The member initialisers leave counter_ at 0 and pos_ at the end of
// the buffer, so the first draw triggers the first refill.
template <int Rounds>
ChaChaStream<Rounds>::ChaChaStream(const std::array<std::uint32_t, 8>& key) : key_(key) {}

namespace {

// Four blocks in the lanes of 128-bit vectors: the same arithmetic as
// chacha_block, lane j holding block counter + j.
__extension__ typedef std::uint32_t V4 __attribute__((vector_size(16)));

// The shifts act on each 32-bit lane separately, and the lanes are unsigned, so the right shift
// brings in zeros.
inline V4 rotl4(V4 v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter4(V4& a, V4& b, V4& c, V4& d) {
  a += b; d ^= a; d = rotl4(d, 16);
  c += d; b ^= c; b = rotl4(b, 12);
  a += b; d ^= a; d = rotl4(d, 8);
  c += d; b ^= c; b = rotl4(b, 7);
}

// Writes 64 words at out, block after block. Each vector holds one state word for four blocks, so
// the quarter rounds run unchanged on four states at once.
template <int Rounds>
void chacha_four_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
  V4 s[16];
  const std::uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 0; i < 4; ++i) s[i] = V4{constants[i], constants[i], constants[i], constants[i]};
  for (int i = 0; i < 8; ++i) s[4 + i] = V4{key[static_cast<std::size_t>(i)], key[static_cast<std::size_t>(i)],
                                            key[static_cast<std::size_t>(i)], key[static_cast<std::size_t>(i)]};
  std::uint32_t lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    // The sum is formed in 64 bits before it is split, so a carry reaches the high word in just
    // the lanes that need it. From counter 0xFFFFFFFF, lane 0 gets low 0xFFFFFFFF and high 0, lane
    // 1 gets low 0 and high 1.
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
    // Transposes while storing: vector i has word i of four blocks, and lane j of it belongs at
    // word i of block j.
    for (int j = 0; j < 4; ++j) out[j * 16 + i] = v[j];
  }
}

#if defined(__x86_64__)
// Eight blocks in the lanes of 256-bit vectors, for processors with AVX2
// (chosen at run time; the build targets the baseline instruction set). The
// arithmetic is the same 32-bit integer arithmetic, so the words are those
// of chacha_block bit for bit on every machine.
__attribute__((target("avx2"))) inline __m256i rotl8x(__m256i v, int c) {
  return _mm256_or_si256(_mm256_slli_epi32(v, c), _mm256_srli_epi32(v, 32 - c));
}

// Rotations by 16 and 8 move whole bytes, so one byte shuffle replaces two shifts and an or.
// Rotations by 12 and 7 cross byte borders and go through rotl8x.
__attribute__((target("avx2"))) inline void quarter8(__m256i& a, __m256i& b, __m256i& c, __m256i& d,
                                                     __m256i rot16, __m256i rot8) {
  a = _mm256_add_epi32(a, b); d = _mm256_xor_si256(d, a); d = _mm256_shuffle_epi8(d, rot16);
  c = _mm256_add_epi32(c, d); b = _mm256_xor_si256(b, c); b = rotl8x(b, 12);
  a = _mm256_add_epi32(a, b); d = _mm256_xor_si256(d, a); d = _mm256_shuffle_epi8(d, rot8);
  c = _mm256_add_epi32(c, d); b = _mm256_xor_si256(b, c); b = rotl8x(b, 7);
}

// Rows r[0..7] hold one word of eight blocks; writes those eight words of
// block j at out + 16 j.
__attribute__((target("avx2"))) inline void store_transposed(const __m256i* r, std::uint32_t* out) {
  // Interleaving 32-bit and then 64-bit pieces works inside each 128-bit half. Afterwards u0..u3
  // hold words 0..3 of blocks 0..3 in their low halves and of blocks 4..7 in their high halves;
  // u4..u7 hold words 4..7 likewise.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  __m256i* const o = reinterpret_cast<__m256i*>(out);  // block j starts at o + 2 j
  // Selector 0x20 joins the two low halves, giving blocks 0..3, and 0x31 joins the two high
  // halves, giving blocks 4..7. The stores step by two vectors because each block is 16 words long
  // and only eight of them are written here.
  _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(u0, u4, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(u1, u5, 0x20));
  _mm256_storeu_si256(o + 4, _mm256_permute2x128_si256(u2, u6, 0x20));
  _mm256_storeu_si256(o + 6, _mm256_permute2x128_si256(u3, u7, 0x20));
  _mm256_storeu_si256(o + 8, _mm256_permute2x128_si256(u0, u4, 0x31));
  _mm256_storeu_si256(o + 10, _mm256_permute2x128_si256(u1, u5, 0x31));
  _mm256_storeu_si256(o + 12, _mm256_permute2x128_si256(u2, u6, 0x31));
  _mm256_storeu_si256(o + 14, _mm256_permute2x128_si256(u3, u7, 0x31));
}

// Writes 128 words at out. It must run only after has_avx2 has returned true, as its instructions
// fault on a processor without AVX2.
template <int Rounds>
__attribute__((target("avx2"))) void chacha_eight_blocks(const std::array<std::uint32_t, 8>& key,
                                                         std::uint64_t counter, std::uint32_t* out) {
  __m256i s[16];
  s[0] = _mm256_set1_epi32(0x61707865);
  s[1] = _mm256_set1_epi32(0x3320646e);
  s[2] = _mm256_set1_epi32(0x79622d32);
  s[3] = _mm256_set1_epi32(0x6b206574);
  for (std::size_t i = 0; i < 8; ++i) s[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[8], hi[8];
  for (int j = 0; j < 8; ++j) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(j);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  s[12] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo));
  s[13] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi));
  s[14] = _mm256_setzero_si256();
  s[15] = _mm256_setzero_si256();
  // Each index names the source byte for that position. Words are little-endian, so 2, 3, 0, 1
  // turns 0xAABBCCDD into 0xCCDDAABB, a left rotation by 16, and the 3, 0, 1, 2 pattern below
  // gives 0xBBCCDDAA, a left rotation by 8. The pattern is repeated because the shuffle works
  // within 128-bit halves.
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                        3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < Rounds; r += 2) {
    quarter8(x[0], x[4], x[8], x[12], rot16, rot8);
    quarter8(x[1], x[5], x[9], x[13], rot16, rot8);
    quarter8(x[2], x[6], x[10], x[14], rot16, rot8);
    quarter8(x[3], x[7], x[11], x[15], rot16, rot8);
    quarter8(x[0], x[5], x[10], x[15], rot16, rot8);
    quarter8(x[1], x[6], x[11], x[12], rot16, rot8);
    quarter8(x[2], x[7], x[8], x[13], rot16, rot8);
    quarter8(x[3], x[4], x[9], x[14], rot16, rot8);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], s[i]);
  // The first call stores words 0..7 of each block and the second words 8..15 into the gaps the
  // first one leaves.
  store_transposed(x, out);
  store_transposed(x + 8, out + 8);
}

// The processor is queried once, on the first call; the static keeps the answer for later calls.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

// Sixteen blocks in the lanes of 512-bit vectors, for processors with
// AVX-512F (chosen at run time like the AVX2 routine, same words).
__attribute__((target("avx512f"))) inline void quarter16(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b); d = _mm512_xor_si512(d, a); d = _mm512_rol_epi32(d, 16);
  c = _mm512_add_epi32(c, d); b = _mm512_xor_si512(b, c); b = _mm512_rol_epi32(b, 12);
  a = _mm512_add_epi32(a, b); d = _mm512_xor_si512(d, a); d = _mm512_rol_epi32(d, 8);
  c = _mm512_add_epi32(c, d); b = _mm512_xor_si512(b, c); b = _mm512_rol_epi32(b, 7);
}

// Rows r[0..15] hold one word of sixteen blocks (lane j: block j); writes
// block j at out + 16 j. Within 128-bit lanes first (4 x 4 words), then the
// 128-bit pieces across the four rows groups.
__attribute__((target("avx512f"))) inline void store_transposed16(const __m512i* r, std::uint32_t* out) {
  // First index: group of four state words. Second index: block number modulo 4.
  __m512i u[4][4];
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(r[4 * g], r[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(r[4 * g], r[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(r[4 * g + 2], r[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(r[4 * g + 2], r[4 * g + 3]);
    // u[g][c], 128-bit lane L: words 4g..4g+3 of block 4L + c.
    u[g][0] = _mm512_unpacklo_epi64(t0, t2);
    u[g][1] = _mm512_unpackhi_epi64(t0, t2);
    u[g][2] = _mm512_unpacklo_epi64(t1, t3);
    u[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  for (int c = 0; c < 4; ++c) {
    // Selectors 0x44 and 0xEE take the lower and upper two 128-bit lanes of each operand, so v0
    // and v2 cover blocks c and 4 + c, and v1 and v3 blocks 8 + c and 12 + c. Then 0x88 picks
    // lanes 0 and 2 and 0xDD lanes 1 and 3, which puts word groups 0..3 of one block in order.
    const __m512i v0 = _mm512_shuffle_i32x4(u[0][c], u[1][c], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[0][c], u[1][c], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[2][c], u[3][c], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[2][c], u[3][c], 0xEE);
    _mm512_storeu_si512(out + 16 * c, _mm512_shuffle_i32x4(v0, v2, 0x88));
    _mm512_storeu_si512(out + 16 * (4 + c), _mm512_shuffle_i32x4(v0, v2, 0xDD));
    _mm512_storeu_si512(out + 16 * (8 + c), _mm512_shuffle_i32x4(v1, v3, 0x88));
    _mm512_storeu_si512(out + 16 * (12 + c), _mm512_shuffle_i32x4(v1, v3, 0xDD));
  }
}

// Writes 256 words at out, one whole unit, and may run only where has_avx512 returned true.
template <int Rounds>
__attribute__((target("avx512f"))) void chacha_sixteen_blocks(const std::array<std::uint32_t, 8>& key,
                                                              std::uint64_t counter, std::uint32_t* out) {
  __m512i s[16];
  s[0] = _mm512_set1_epi32(0x61707865);
  s[1] = _mm512_set1_epi32(0x3320646e);
  s[2] = _mm512_set1_epi32(0x79622d32);
  s[3] = _mm512_set1_epi32(0x6b206574);
  for (std::size_t i = 0; i < 8; ++i) s[4 + i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[16], hi[16];
  for (int j = 0; j < 16; ++j) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(j);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  s[12] = _mm512_loadu_si512(lo);
  s[13] = _mm512_loadu_si512(hi);
  s[14] = _mm512_setzero_si512();
  s[15] = _mm512_setzero_si512();
  __m512i x[16];
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < Rounds; r += 2) {
    quarter16(x[0], x[4], x[8], x[12]);
    quarter16(x[1], x[5], x[9], x[13]);
    quarter16(x[2], x[6], x[10], x[14]);
    quarter16(x[3], x[7], x[11], x[15]);
    quarter16(x[0], x[5], x[10], x[15]);
    quarter16(x[1], x[6], x[11], x[12]);
    quarter16(x[2], x[7], x[8], x[13]);
    quarter16(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], s[i]);
  store_transposed16(x, out);
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") != 0;
  return yes;
}

// The bulk draw rule of indices_below for n < 2^32, eight draws a vector:
// x n = lo n + hi n 2^32 with lo n and hi n both below 2^64, so the
// 128-bit product's halves come from 32 x 32-bit multiplies. Accepted draws
// are packed in order with a masked store (nothing written past them).
// Returns the new count.
__attribute__((target("avx512f"))) std::size_t reduce_below_2_32(const std::uint32_t* w, std::size_t take,
                                                                  std::uint64_t n, std::uint64_t zone,
                                                                  std::uint64_t* dst, std::size_t kk) {
  // The 32-bit multiplies below read only the low half of each lane, so n must fit in 32 bits or
  // its upper part would be lost.
  const __m512i vn = _mm512_set1_epi64(static_cast<long long>(n));
  const __m512i vzone = _mm512_set1_epi64(static_cast<long long>(zone));
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFFLL);
  for (std::size_t j = 0; j < take; j += 8) {
    const std::size_t m = take - j < 8 ? take - j : 8;
    // Masks off lanes past the end of the input. With take = 10 the second pass has m = 2 and
    // lanes = 0b11, so just two words are loaded and the rest of the vector is zero.
    const auto lanes = static_cast<__mmask8>((1u << m) - 1u);
    const __m512i x = _mm512_maskz_loadu_epi64(lanes, w + 2 * j);
    const __m512i a = _mm512_mul_epu32(x, vn);                          // lo n
    const __m512i b = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), vn);   // hi n
    // mid is the sum of two values below 2^32, so it cannot overflow its 64-bit lane. Its bits
    // from 32 up are the carry into the high half, and its lower 32 bits become the upper part of
    // the low half.
    const __m512i mid = _mm512_add_epi64(_mm512_srli_epi64(a, 32), _mm512_and_si512(b, low32));
    const __m512i high = _mm512_add_epi64(_mm512_srli_epi64(b, 32), _mm512_srli_epi64(mid, 32));
    const __m512i low = _mm512_or_si512(_mm512_slli_epi64(mid, 32), _mm512_and_si512(a, low32));
    // The comparison has to be unsigned, since zone has its top bit set for bounds that are not
    // powers of two. Limiting it to lanes keeps the zeroed lanes of a short last pass from
    // counting as accepted draws.
    const __mmask8 keep = _mm512_mask_cmple_epu64_mask(lanes, low, vzone);
    const int kept = __builtin_popcount(static_cast<unsigned>(keep));
    _mm512_mask_storeu_epi64(dst + kk, static_cast<__mmask8>((1u << kept) - 1u), _mm512_maskz_compress_epi64(keep, high));
    kk += static_cast<std::size_t>(kept);
  }
  return kk;
}
#endif

}  // namespace

template <int Rounds>
void ChaChaStream<Rounds>::generate(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                    std::uint32_t* out) {
  // The routines below write fixed amounts adding up to 256 words, so this stops the build if the
  // buffer size is changed alone.
  static_assert(kBufferWords == 256);
#if defined(__x86_64__)
  if (has_avx512()) {
    chacha_sixteen_blocks<Rounds>(key, counter, out);
    return;
  }
  if (has_avx2()) {
    chacha_eight_blocks<Rounds>(key, counter, out);
    // The second half starts eight blocks later, and 8 x 16 = 128 words further on in the output.
    chacha_eight_blocks<Rounds>(key, counter + 8, out + 128);
    return;
  }
#endif
  for (std::size_t k = 0; k < 256; k += 64) {
    chacha_four_blocks<Rounds>(key, counter, out + k);
    counter += 4;
  }
}

// After a refill counter_ names the first block of the next unit, not of the one in the buffer.
// seek_unit relies on this by setting counter_ and marking the buffer as used up.
template <int Rounds>
void ChaChaStream<Rounds>::refill() {
  generate(key_, counter_, block_.data());
  counter_ += kBlocksPerUnit;
  pos_ = 0;
}

namespace {
// The accept rule of index_below on the low half of the product alone:
// the low 64 bits of x n are the wrapped 64-bit product.
std::uint32_t count_accepted_portable(const std::uint32_t* w, std::uint64_t n, std::uint64_t zone) {
  std::uint32_t kept = 0;
  for (std::size_t j = 0; j < 128; ++j) {
    const std::uint64_t x = static_cast<std::uint64_t>(w[2 * j]) | (static_cast<std::uint64_t>(w[2 * j + 1]) << 32);
    // The high half, which would be the drawn value, is not needed for counting, so a plain
    // wrapping multiply is enough.
    kept += x * n <= zone ? 1u : 0u;
  }
  return kept;
}

#if defined(__x86_64__)
// Needs AVX-512DQ besides AVX-512F because the 64-bit low multiply belongs to DQ; hence its own
// processor check. 128 draws divide evenly into 16 vectors, so no lane mask is needed.
__attribute__((target("avx512f,avx512dq"))) std::uint32_t count_accepted_avx512(const std::uint32_t* w,
                                                                               std::uint64_t n,
                                                                               std::uint64_t zone) {
  const __m512i vn = _mm512_set1_epi64(static_cast<long long>(n));
  const __m512i vzone = _mm512_set1_epi64(static_cast<long long>(zone));
  std::uint32_t kept = 0;
  for (std::size_t j = 0; j < 128; j += 8) {
    const __m512i x = _mm512_loadu_si512(w + 2 * j);
    const __mmask8 keep = _mm512_cmple_epu64_mask(_mm512_mullo_epi64(x, vn), vzone);
    kept += static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(keep)));
  }
  return kept;
}

bool has_avx512dq() {
  static const bool yes = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
  return yes;
}
#endif
}  // namespace

template <int Rounds>
std::uint32_t ChaChaStream<Rounds>::accepted_in_unit(std::uint64_t n, std::uint64_t unit) const {
  // Must stay the same formula as in index_below and indices_below, or the count would no longer
  // match what they accept.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  alignas(64) std::uint32_t w[kBufferWords];
  // Works on a local buffer, so the stream's counter and buffered words stay as they are. For a
  // stream read as the declaration requires, the counts of units 0 to u - 1 add up to the number
  // of draws made before unit u.
  generate(key_, unit * kBlocksPerUnit, w);
#if defined(__x86_64__)
  if (has_avx512dq()) return count_accepted_avx512(w, n, zone);
#endif
  return count_accepted_portable(w, n, zone);
}

// Goes through the scalar routine and does not read or move the buffer, so its result can be
// compared with the words the vector routines deliver.
template <int Rounds>
std::array<std::uint32_t, 16> ChaChaStream<Rounds>::block_at(std::uint64_t counter) const {
  return chacha_block<Rounds>(key_, counter);
}

template <int Rounds>
std::uint64_t ChaChaStream<Rounds>::index_below(std::uint64_t n) {
  // Shifts n until its top bit is set; n must not be 0, as that would shift by 64. The zone + 1
  // accepted low halves are then n times a power of two, so each result comes from equally many
  // words. For n = 3 the shift is 62, zone is 0xBFFFFFFFFFFFFFFF, and each of 0, 1 and 2 has 2^62
  // words.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const core::Uint128 p = static_cast<core::Uint128>(next_u64()) * n;
    // With n = 3, the word 2^63 gives the product 2^64 + 2^63: the low half 2^63 is within zone
    // and the result is 1. The word 2^62 gives a low half of 3 x 2^62, one above zone, so another
    // word is drawn.
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

template <int Rounds>
void ChaChaStream<Rounds>::indices_below(std::uint64_t n, std::span<std::uint64_t> out) {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  std::size_t k = 0;
  while (k < out.size()) {
    if (pos_ == kBufferWords) refill();
    // The position is odd after next_u32 has taken a single word. A draw may then straddle two
    // buffers, which next_u64 handles, and the position stays odd across the refill, so the rest
    // of the batch is drawn one by one.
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
      // Never more draws than free slots: slots run out only if all of them are accepted, so no
      // word is consumed that single draws would have left in the stream.
      const std::size_t take = words < room ? words : room;
      const std::uint32_t* w = block_.data() + pos;
      std::uint64_t* dst = out.data();
      std::size_t kk = k;
#if defined(__x86_64__)
      if (n <= 0xFFFFFFFFu && has_avx512()) {
        k = reduce_below_2_32(w, take, n, zone, dst, kk);
        // Rejected words count as consumed too, so the position moves by the words read, not by
        // the values kept.
        pos += static_cast<int>(2 * take);
        continue;
      }
#endif
      for (std::size_t j = 0; j < take; ++j) {
        const std::uint64_t x = static_cast<std::uint64_t>(w[2 * j]) | (static_cast<std::uint64_t>(w[2 * j + 1]) << 32);
        const core::Uint128 p = static_cast<core::Uint128>(x) * n;
        // The write stays in bounds even for a rejected draw, because kk is at most k + j and take
        // is limited to the free room. A rejected value is overwritten by the next product, or
        // after the next refill.
        dst[kk] = static_cast<std::uint64_t>(p >> 64);
        kk += static_cast<std::uint64_t>(p) <= zone ? 1u : 0u;
      }
      // A rejected draw leaves room, so the buffer may be used up with k short.
      k = kk;
      pos += static_cast<int>(2 * take);
    }
    // The local position must be written back before the outer loop goes on, because refill and
    // index_below work from pos_.
    pos_ = pos;
  }
}

// The member templates are defined in this source file, so other files can link only against the
// round counts instantiated here. A new round count needs its own line.
template class ChaChaStream<8>;
template class ChaChaStream<12>;
template class ChaChaStream<20>;

std::array<std::uint32_t, 8> seed_key_words(std::uint64_t seed) {
  std::array<std::uint32_t, 8> k{};
  std::uint64_t state = seed;
  for (std::uint32_t& w : k) {
    // The state advances before each output, wrapping modulo 2^64, so a seed of 0 does not leave
    // it at zero.
    state = state * 6364136223846793005ull + 11634580027462260723ull;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    // The top five bits of the state give a rotation of 0 to 31, and std::rotr accepts 0.
    const auto rot = static_cast<int>(state >> 59);
    w = std::rotr(xorshifted, rot);
  }
  return k;
}

ChaCha8 seeded_chacha8(std::uint64_t seed) { return ChaCha8(seed_key_words(seed)); }

}  // namespace kavro::engine
