// Reading a generated class of wordings in the reader's tests: the sets
// joined, slipped copies marked, and each half's figures printed.
//
// A slipped wording (its expectation marked "slip ") must read right or be
// refused (a slip as near two known words is refused by name), never read
// for another question. KAVRO_WORDINGS_SHOW=1 prints the first half's
// misreadings, =2 the held-out half's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel::testing {

inline constexpr std::string_view kSlipMark = "slip ";

inline std::vector<Wording> joined(std::initializer_list<std::vector<Wording>> sets) {
  std::vector<Wording> out;
  for (const auto& s : sets) out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline std::vector<Wording> marked(std::vector<Wording> set) {
  for (Wording& w : set) w.want = std::string(kSlipMark) + w.want;
  return set;
}

inline void add(std::vector<Wording>& out, const std::vector<Wording>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Each text with the same expectation.
inline void add_each(std::vector<Wording>& out, std::initializer_list<const char*> texts, std::string_view want) {
  for (const char* t : texts) out.push_back({t, std::string(want)});
}

// The wordings and, again, each with one slip in its longest word.
inline std::vector<Wording> and_slips(const std::vector<Wording>& set, std::uint64_t seed) {
  return joined({set, marked(with_slips(set, seed))});
}

// Each wording again with one slip in the first of `words` it holds (the
// slip drawn by the seed): the class's own words, not the figures' (whose
// slips other classes read).
inline std::vector<Wording> slips_in(const std::vector<Wording>& set, std::initializer_list<std::string_view> words,
                                     std::uint64_t seed) {
  std::vector<Wording> out;
  std::uint64_t n = seed;
  for (const Wording& w : set) {
    for (const std::string_view word : words) {
      const std::string padded = " " + w.text + " ";
      if (padded.find(" " + std::string(word) + " ") == std::string::npos) continue;
      const std::vector<std::string> slips = slips_of(word);
      if (slips.empty()) break;
      n = n * 6364136223846793005ULL + 1442695040888963407ULL;
      out.push_back({replace_word(w.text, word, slips[(n >> 33) % slips.size()]), std::string(kSlipMark) + w.want});
      break;
    }
  }
  return out;
}

// Reads a class's wordings, split into halves by `seed`, with the day and
// the names given; every wording must read right, a slipped one right or
// refused.
inline void expect_class(std::string_view name, const std::vector<Wording>& set, std::uint64_t seed,
                         std::optional<core::NaiveDate> today, const KnownNames& names = demo_names()) {
  const char* env = std::getenv("KAVRO_WORDINGS_SHOW");
  const int show = env ? std::atoi(env) : 0;
  std::set<std::string> seen;
  int right[2] = {0, 0}, total[2] = {0, 0}, slips_refused = 0;
  for (const Wording& w : set) {
    if (!seen.insert(w.text).second) continue;
    dump_wording(w.text);
    const int h = held_out(w.text, seed) ? 1 : 0;
    const bool slip = w.want.starts_with(kSlipMark);
    const std::string want = slip ? w.want.substr(kSlipMark.size()) : w.want;
    const ParsedQuestion got = parse_question(w.text, names, today);
    const std::string bad = mismatch(got, want);
    ++total[h];
    if (bad.empty()) {
      ++right[h];
    } else if (show == h + 1) {
      std::printf("  h%d | %s | want %s | %s\n", h + 1, w.text.c_str(), w.want.c_str(), bad.c_str());
    }
    if (slip && !bad.empty() && std::holds_alternative<NotUnderstood>(got)) {
      ++slips_refused;
      continue;
    }
    EXPECT_EQ(bad, "") << (h ? "held-out: " : "written: ") << w.text << "\n want " << w.want;
  }
  std::printf("%s: first half %d/%d right, second half %d/%d right (%d slipped wordings refused)\n",
              std::string(name).c_str(), right[0], total[0], right[1], total[1], slips_refused);
}

}  // namespace kavro::intel::testing
