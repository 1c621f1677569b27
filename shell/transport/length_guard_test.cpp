/*
 * Builds client frames as raw bytes, passes them through FrameLengthScanner in two pieces and
 * compares the result with the expected bytes. Moving the cut shows that the scanner carries its
 * place in a frame from one scan() call to the next.
 */
#include "shell/transport/length_guard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kavro::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A client frame: masked, with the length written in the form asked for.
Bytes frame(std::uint8_t op, std::size_t payload, int length_form) {
  Bytes f{static_cast<std::uint8_t>(0x80U | op)};
  if (length_form == 7) {
    // Valid only up to 125: 126 or 127 in these seven bits announces a longer length field.
    f.push_back(static_cast<std::uint8_t>(0x80U | payload));
  } else if (length_form == 16) {
    f.push_back(0x80U | 126U);
    f.push_back(static_cast<std::uint8_t>(payload >> 8U));
    f.push_back(static_cast<std::uint8_t>(payload));
  } else {
    f.push_back(0x80U | 127U);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload) >> (8 * i)));
  }
  for (int k : {0xA1, 0xB2, 0xC3, 0xD4}) f.push_back(static_cast<std::uint8_t>(k));
  // Payload bytes that look like headers, to catch a scanner that loses
  // its place.
  for (std::size_t i = 0; i < payload; ++i) f.push_back(i % 2 == 0 ? 0xFF : 0x7F);
  return f;
}

// Takes the bytes by value, so the caller's copy stays unscanned for comparison.
Bytes scanned(Bytes in, std::size_t cut, FrameLengthScanner& s) {
  auto* p = reinterpret_cast<std::byte*>(in.data());
  // Clamped, because in.size() - first would wrap around for a cut past the end.
  const std::size_t first = cut < in.size() ? cut : in.size();
  s.scan({p, first});
  s.scan({p + first, in.size() - first});
  return in;
}

TEST(LengthGuard, PassesLawfulFramesUnchangedInAnyCut) {
  Bytes stream;
  for (const Bytes& f : {frame(1, 5, 7), frame(1, 0, 7), frame(9, 3, 7), frame(1, 300, 16), frame(2, 70'000, 64),
                         frame(1, 125, 7)}) {
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Cut 1 splits the first frame's two header bytes, 2 falls before its mask key, 9 inside its
  // payload.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{321},
                          std::size_t{330}, stream.size() - 1}) {
    FrameLengthScanner s;
    EXPECT_EQ(scanned(stream, cut, s), stream) << cut;
    EXPECT_FALSE(s.refused()) << cut;
  }
}

TEST(LengthGuard, ZeroesAForbiddenLengthAfterLawfulFrames) {
  Bytes lead = frame(1, 300, 16);
  Bytes bad{0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 1, 2, 3, 4};
  Bytes stream = lead;
  stream.insert(stream.end(), bad.begin(), bad.end());
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameLengthScanner s;
    Bytes out = scanned(stream, cut, s);
    ASSERT_TRUE(s.refused()) << cut;
    Bytes want = stream;
    // The lead is 4 + 4 + 300 = 308 bytes, so the length fills indexes 310 to 317. Cut 311 parts
    // its top byte from the other seven, which must still be zeroed; the mask key stays.
    for (std::size_t i = lead.size() + 2; i < lead.size() + 10; ++i) want[i] = 0;
    EXPECT_EQ(out, want) << cut;
  }
}

}  // namespace
}  // namespace kavro::shell
