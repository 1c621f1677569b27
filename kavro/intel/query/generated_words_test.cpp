// Generated wordings of three classes of everyday words: the verbs and
// idioms of a result, the openers and politeness that frame a question,
// and the other forms of the measures. Each class is a small grammar
// (openers x words x scope x period x order x language, with one-letter
// slips) and its negative cases, the same words where they change the
// question or where it must still be refused. Each class's wordings are
// split in two halves by a fixed hash; the rules were written looking at
// the first half, and the second half measures them.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/class_reading.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Part;
using testing::Slot;
using testing::Wording;
using testing::add;
using testing::add_each;

// This seed only deals the wordings into halves; the choice of slips has seeds of its own, passed
// by the tests. Changing it moves wordings from one half to the other, so the printed figures can
// no longer be compared with those of earlier runs, and misreadings once kept to the second half
// turn up in the first.
constexpr std::uint64_t kSeed = 2027;
// Relative periods are read against this date, not the clock, so "questo mese" and "last week"
// give the same answer whatever day the tests run.
const core::NaiveDate kToday{2026, 12, 15};

// Counts of one class, indexed by half: 0 is the first half, 1 the second. A wording adds to total
// once and to right only when its reading matches what was wanted, so right never exceeds total.
struct Tally {
  std::size_t right[2] = {0, 0}, total[2] = {0, 0};
};

// Declared ahead because expect_class calls it and the definition stands below.
std::vector<Wording> slipped(const std::vector<Wording>& set, std::uint64_t seed);

// Reads every wording once, and each again with one slip, and prints each
// half's figures. Every wording as written must read right; with a slip it
// must read right or be refused, since a slip may leave two words it could
// be, but never read as another question.
void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed) {
  // getenv gives null when the variable is not set, and atoi must not be handed null, hence the
  // test before it. Unset, or set to something that is not a number, show is 0, which equals
  // neither 1 nor 2, and no misreading is listed; the summary line is printed all the same.
  const char* show_env = std::getenv("KAVRO_WORDINGS_SHOW");
  const int show = show_env ? std::atoi(show_env) : 0;
  const KnownNames names = testing::demo_names();
  // Shared by both passes, so a text is read and counted once per class. The grammars do produce
  // repeats: "yo," stands among the openers of both languages. When two entries have the same
  // text, the want of the first is the one checked, and a different want on the second has no
  // effect.
  std::set<std::string> seen;
  Tally t;
  // Both passes go through this one lambda, so they share the set of texts seen and the tally;
  // slip only chooses how strict the expectation at the end is.
  const auto read = [&](const Wording& w, bool slip) {
    if (!seen.insert(w.text).second) return;
    // The half comes from the text itself, not from its place in the list, so adding or reordering
    // wordings leaves the others in their half. A slipped wording is hashed with its slip, so it
    // can land in the other half from the wording it was made from.
    const int h = testing::held_out(w.text, kSeed) ? 1 : 0;
    const ParsedQuestion got = parse_question(w.text, names, kToday);
    // An empty string means the reading agrees with the want; otherwise it holds the difference,
    // which goes into both the listing and the failure message.
    const std::string bad = testing::mismatch(got, w.want);
    ++t.total[h];
    // The tally is stricter than the expectations below. A slipped wording that is refused where
    // an answer was wanted passes the test yet is not counted as right, so a half can print fewer
    // right than its total while the test stays green.
    if (bad.empty()) {
      ++t.right[h];
    } else if (show == h + 1) {
      // Lists what the tally did not count, so refused slips appear here too although they fail
      // nothing. The number after h is the half, 1 or 2, the same value that was asked for in the
      // environment.
      std::printf("  h%d | %s | want %s | %s\n", h + 1, w.text.c_str(), w.want.c_str(), bad.c_str());
    }
    // The looser rule is only for slips of questions that have an answer. A slip of a refused
    // wording goes to the strict branch, since a typing mistake must not turn a refusal into an
    // answer. The prefix is tested rather than the whole want because a want can hold more than
    // the bare word: "quanto sono sotto" is wanted as a refusal and is still composed with scopes
    // and periods that bring tags of their own.
    if (slip && !w.want.starts_with("refuse")) {
      // Two outcomes are accepted: the reading wanted, or NotUnderstood. With a slip in "how much
      // did i make this month", net_pnl for this month passes and so does a refusal, but another
      // metric or another period fails.
      EXPECT_TRUE(bad.empty() || std::holds_alternative<NotUnderstood>(got))
          << w.text << "\n want " << w.want << "\n " << bad;
    } else {
      EXPECT_EQ(bad, "") << w.text << "\n want " << w.want;
    }
  };
  // The wordings as written go first. Should a slip of one wording spell another wording of the
  // class, that text has already been read under the strict rule, and the slip pass skips it
  // instead of judging it by the looser one.
  for (const Wording& w : plain) read(w, false);
  for (const Wording& w : slipped(plain, slip_seed)) read(w, true);
  // The name is copied into a string because a string_view need not end in a null byte, which %s
  // relies on; the temporary lives until printf returns. The figures go to the output only, no
  // expectation is set on them.
  std::printf("%s: first half %zu/%zu right, second half %zu/%zu right\n", std::string(name).c_str(), t.right[0],
              t.total[0], t.right[1], t.total[1]);
}

// Each wording again with one slip in its longest word of five letters or
// more, but for slips that make another word in its own right ("quanti"
// as "quant", "where" as "were", "bruciando" as "bruciano"): those are
// other questions, not slips of this one.
std::vector<Wording> slipped(const std::vector<Wording>& set, std::uint64_t seed) {
  // These are compared with the whole slip, so just these exact spellings are left out: "brucio"
  // with its last letter dropped is "bruci", another form of the verb. A new wording whose slips
  // can spell a real word of either language may need an entry here, or a correct reading of that
  // other word would be counted against the class.
  static const std::set<std::string, std::less<>> kRealWords = {"quant", "were", "quest", "bruciano", "bruci"};
  std::vector<Wording> out;
  // State of a small generator, started from the caller's seed, so the same set and seed pick the
  // same slips on each run and a failure can be repeated.
  std::uint64_t draw = seed;
  for (const Wording& w : set) {
    std::string longest;
    // Walks the words between spaces. After the last word find gives npos, which min cuts to the
    // size of the text; at then becomes size plus one and the loop ends. In "how much did i lose",
    // 19 characters long, the last word runs from 15 to 19 and at becomes 20. Two spaces in a row
    // give an empty word, which the length test passes over.
    for (std::size_t at = 0; at < w.text.size();) {
      const std::size_t end = std::min(w.text.find(' ', at), w.text.size());
      const std::string word = w.text.substr(at, end - at);
      // The strict comparison keeps the first of two words of equal length: in "dimmi come butta"
      // both "dimmi" and "butta" have five letters and the slip goes into "dimmi". Only plain
      // lowercase words qualify, so "senti,", "win-rate" and "what's" are never slipped, and
      // neither is a word with an accented letter or a digit.
      if (word.size() >= 5 && word.size() > longest.size() &&
          std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; })) {
        longest = word;
      }
      // Steps over the space the word ended at.
      at = end + 1;
    }
    // A wording of short words, such as "max dd" or "how much did i lose", has nothing to slip and
    // is read only as written. With a period added it does: in "max dd this month" the slip falls
    // in "month", so the slips try the scope and period words as well as the words of the class.
    if (longest.empty()) continue;
    // There may be no candidate at all, and the list must be known not to be empty before the
    // remainder is taken below, which would otherwise divide by zero.
    const std::vector<std::string> slips = testing::slips_of(longest);
    if (slips.empty()) continue;
    // One step of a linear congruential generator; the unsigned product wraps at 64 bits by
    // definition, so it gives the same sequence on any compiler. The state moves once for each
    // wording that gets this far, so a wording put in the middle of a class changes which slips
    // are picked for those after it, and a new failure may come from such a later one.
    draw = draw * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the upper 31 bits, since the low bits of such a generator repeat after short cycles
    // and a remainder by a small size would show it. The remainder keeps the index within the
    // list.
    const std::string& slip = slips[(draw >> 33) % slips.size()];
    // Comes after the draw, so adding a word to the list above drops the wordings that drew it and
    // leaves the picks of the others as they were. The wording is dropped, not given another slip.
    if (kRealWords.contains(slip)) continue;
    // The want is carried over unchanged: a slip must not alter what is asked.
    out.push_back({testing::replace_word(w.text, longest, slip), w.want});
  }
  return out;
}

// Each part gives the words, the tag they add to the want, and the language they belong to. The
// empty part keeps the wording without a period, and then no period is wanted either. Both
// languages lead to the same tags, so "la settimana scorsa" and "last week" must be read as one
// period; the 30 of "last_days:30" has to come out of the words themselves.
const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"la settimana scorsa", "p=last_week", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"negli ultimi 30 giorni", "p=last_days:30", 'i'},
                       {"oggi", "p=today", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"last week", "p=last_week", 'e'},
                       {"this year", "p=this_year", 'e'},
                       {"over the last 30 days", "p=last_days:30", 'e'},
                       {"today", "p=today", 'e'}};
// One filter per part, of four kinds: the instrument, the side, the account and the trading
// session. The Italian forms are typed without the apostrophe, "sull oro" for the gold, as the
// periods are with "quest anno". Words that differ, such as "oro" and "gold", must meet at the
// same symbol.
const Slot kScope = {{"", ""},
                     {"su eth", "s=ETHUSDT", 'i'},
                     {"sull oro", "s=XAUUSD", 'i'},
                     {"sugli short", "d=short", 'i'},
                     {"sui long", "d=long", 'i'},
                     {"sul conto prop", "a=prop", 'i'},
                     {"a londra", "sessions=1", 'i'},
                     {"on eth", "s=ETHUSDT", 'e'},
                     {"on gold", "s=XAUUSD", 'e'},
                     {"on my shorts", "d=short", 'e'},
                     {"on longs", "d=long", 'e'},
                     {"on the prop account", "a=prop", 'e'},
                     {"in the london session", "sessions=1", 'e'}};
// The openers add no tag: the want with one in front is the want without it. "senti," and "hey,"
// keep their comma, so they also check that punctuation does not hide a word that is to be
// dropped.
const Slot kLead = {{"", ""}, {"dimmi", "", 'i'}, {"senti,", "", 'i'}, {"ok so", "", 'e'}, {"hey,", "", 'e'}};

// ===================== verbs and idioms of a result =====================
// A verb of money made or lost asks the net result; in a ranking a verb of
// losing orders the lowest result first ("dove perdo di piu"), unless the
// least is asked ("where do i lose the least"), and a verb of making the
// highest first.
std::vector<Wording> result_words() {
  std::vector<Wording> out;
  // The start of most wants here; tags for the symbol, side or account are appended to it after a
  // space.
  const std::string net = "metric m=net_pnl";
  // Words of gain and words of loss want the same metric. Whether the trader made or lost is told
  // by the sign of the net result, so "how much did i make" and "how much did i lose" are one
  // question, and so are "sono in rosso" and "sono in verde". The direction matters only in the
  // rankings and lists further down, where it sets the order.
  const Slot how_much = {// Italian, in the tenses a trader asks in.
                         {"quanto ho preso", net, 'i'},
                         {"quanto prendo", net, 'i'},
                         {"quanto ho portato a casa", net, 'i'},
                         {"quanto porto a casa", net, 'i'},
                         {"quanto mi sono portato a casa", net, 'i'},
                         {"quanto ho messo in tasca", net, 'i'},
                         {"quanto mi sono messo in tasca", net, 'i'},
                         {"quanto metto in tasca", net, 'i'},
                         {"quanto ho incassato", net, 'i'},
                         {"quanto incasso", net, 'i'},
                         {"quanto ho intascato", net, 'i'},
                         {"quanto ho tirato su", net, 'i'},
                         {"quanto ho fatto", net, 'i'},
                         {"quanto ho racimolato", net, 'i'},
                         {"quanto ho bruciato", net, 'i'},
                         {"quanto brucio", net, 'i'},
                         {"quanto sto bruciando", net, 'i'},
                         {"quanto ho perso", net, 'i'},
                         {"quanto sto perdendo", net, 'i'},
                         {"quanto ci ho rimesso", net, 'i'},
                         {"quanto ci rimetto", net, 'i'},
                         {"quanto ci ho lasciato", net, 'i'},
                         {"quanto ho lasciato", net, 'i'},
                         {"quanto sto guadagnando", net, 'i'},
                         {"quanto abbiamo fatto", net, 'i'},
                         {"quanto ho buttato", net, 'i'},
                         {"quanto ho buttato via", net, 'i'},
                         {"come butta", net, 'i'},
                         {"sono in rosso", net, 'i'},
                         {"sono in verde", net, 'i'},
                         {"sono in perdita", net, 'i'},
                         {"sono in positivo o in negativo", net, 'i'},
                         {"sono sopra o sotto", net, 'i'},
                         {"quanto sono in rosso", net, 'i'},
                         // Alone, "sopra" and "sotto" name a threshold: above or below what is not said.
                         {"quanto sono sotto", "refuse", 'i'},
                         {"quanto sono sopra", "refuse", 'i'},
                         // English, in the tenses a trader asks in.
                         {"how much did i make", net, 'e'},
                         {"how much have i made", net, 'e'},
                         {"how much am i making", net, 'e'},
                         {"how much did i bank", net, 'e'},
                         {"how much have i banked", net, 'e'},
                         {"how much did i pocket", net, 'e'},
                         {"how much did i cash in", net, 'e'},
                         {"how much have i cashed in", net, 'e'},
                         {"how much did i rake in", net, 'e'},
                         {"how much did i take home", net, 'e'},
                         {"how much did i net", net, 'e'},
                         {"how much did i lose", net, 'e'},
                         {"how much have i lost", net, 'e'},
                         {"how much am i losing", net, 'e'},
                         {"how much did i bleed", net, 'e'},
                         {"how much have i bled", net, 'e'},
                         {"how much am i bleeding", net, 'e'},
                         {"how much did i burn", net, 'e'},
                         {"how much have i burned", net, 'e'},
                         {"how bad did i get rekt", net, 'e'},
                         {"how rekt am i", net, 'e'},
                         {"did i get rekt", net, 'e'},
                         {"did i get burned", net, 'e'},
                         {"did i get nuked", net, 'e'},
                         {"how badly did i get wrecked", net, 'e'},
                         {"am i up or down", net, 'e'},
                         {"how much am i up", net, 'e'},
                         {"how much am i down", net, 'e'},
                         {"am i in the red", net, 'e'},
                         {"am i in the green", net, 'e'},
                         {"am i red or green", net, 'e'},
                         {"how far in the red am i", net, 'e'},
                         {"am i profitable", net, 'e'},
                         {"did i make money", net, 'e'},
                         {"did i lose money", net, 'e'}};
  // The largest product of this class. Keeping to one language, the Italian side alone has 3
  // openers, 36 idioms, 7 scopes and 6 periods, 4536 combinations, the empty parts included. The
  // products of this size pass two numbers after their slots, while small ones such as the lists
  // of trades pass none.
  add(out, testing::compose({kLead, how_much, kScope, kPeriods}, 1400, 3));
  // The instrument, the side or the account as what treats the trader.
  Slot treated;
  // The subject beside the tag it must add. "trading" names no instrument and no account, so its
  // tag is empty and the result is wanted over all the trades.
  for (const auto& [subject, want] : std::vector<std::pair<std::string, std::string>>{{"eth", "s=ETHUSDT"},
                                                                                      {"gold", "s=XAUUSD"},
                                                                                      {"bitcoin", "s=BTCUSDT"},
                                                                                      {"the prop account", "a=prop"},
                                                                                      {"trading", ""}}) {
    // The forms are in the singular to suit the five subjects, fifteen wordings in all; the shorts
    // and the longs need "are" and "have" and are added by hand below.
    for (const char* form : {"how's {} treating me", "how is {} treating me", "how has {} been treating me"}) {
      std::string t = form;
      // Each form must hold the braces: without them find gives npos and replace throws.
      t.replace(t.find("{}"), 2, subject);
      treated.push_back({t, net + " " + want, 'e'});
    }
  }
  // The side stands where the instrument did, and must be read as a filter on the trades, not as
  // something that is being asked about.
  treated.push_back({"how are my shorts treating me", net + " d=short", 'e'});
  treated.push_back({"how have my longs been treating me", net + " d=long", 'e'});
  add(out, testing::compose({treated, kPeriods}));
  // Where or in which group the most is lost or made: a ranking.
  struct Verb {
    // The verb as it stands right after the head: Italian needs the conjugated form ("dove
    // perdo"), English the bare one, as the head already holds "do i".
    std::string text;
    // True for a verb of losing. Together with Amount::most it decides the order wanted.
    bool loss;
    // Must equal the language of the head and of the amount, or the combination is left out.
    char lang;
  };
  // Nineteen Italian verbs, nine of them of losing, and thirteen English ones, six of losing. A
  // wrong flag here does not show as a bad wording: it reverses the order wanted in each ranking
  // built with that verb.
  const std::vector<Verb> verbs = {{"perdo", true, 'i'},           {"ci rimetto", true, 'i'},
                                   {"brucio", true, 'i'},          {"lascio", true, 'i'},
                                   {"ho perso", true, 'i'},        {"ci ho rimesso", true, 'i'},
                                   {"ho bruciato", true, 'i'},     {"ho lasciato", true, 'i'},
                                   {"sto perdendo", true, 'i'},    {"guadagno", false, 'i'},
                                   {"prendo", false, 'i'},         {"porto a casa", false, 'i'},
                                   {"metto in tasca", false, 'i'}, {"incasso", false, 'i'},
                                   {"ho guadagnato", false, 'i'},  {"ho preso", false, 'i'},
                                   {"ho incassato", false, 'i'},   {"ho fatto", false, 'i'},
                                   {"rendo", false, 'i'},          {"lose", true, 'e'},
                                   {"bleed", true, 'e'},           {"burn", true, 'e'},
                                   {"get rekt", true, 'e'},        {"get burned", true, 'e'},
                                   {"get wrecked", true, 'e'},     {"make", false, 'e'},
                                   {"earn", false, 'e'},           {"bank", false, 'e'},
                                   {"pocket", false, 'e'},         {"cash in", false, 'e'},
                                   {"rake in", false, 'e'},        {"profit", false, 'e'}};
  // The fixed words around the verb and the amount. The want is the ranking without its order,
  // which depends on those two and is appended in the loop.
  struct Head {
    // after is empty where nothing follows the amount; English may need its preposition there:
    // "which symbol do i" + "lose" + "the most" + "on".
    std::string before, after, want;
    char lang;
  };
  // A head that asks for one group by name ("su quale strumento", "which session") wants a single
  // row, l=1. "dove" and "where" name no group: they are read as a ranking by symbol, and the want
  // sets no limit.
  const std::vector<Head> heads = {{"dove", "", "ranking m=net_pnl g=symbol", 'i'},
                                   {"su quale strumento", "", "ranking m=net_pnl g=symbol l=1", 'i'},
                                   {"in quale sessione", "", "ranking m=net_pnl g=session l=1", 'i'},
                                   {"con quale conto", "", "ranking m=net_pnl g=account l=1", 'i'},
                                   {"in quale giorno della settimana", "", "ranking m=net_pnl g=weekday l=1", 'i'},
                                   {"con quale strategia", "", "ranking m=net_pnl g=strategy l=1", 'i'},
                                   {"where do i", "", "ranking m=net_pnl g=symbol", 'e'},
                                   {"which symbol do i", "on", "ranking m=net_pnl g=symbol l=1", 'e'},
                                   {"which session do i", "in", "ranking m=net_pnl g=session l=1", 'e'},
                                   {"on which account do i", "", "ranking m=net_pnl g=account l=1", 'e'},
                                   {"which weekday do i", "on", "ranking m=net_pnl g=weekday l=1", 'e'},
                                   {"with which strategy do i", "", "ranking m=net_pnl g=strategy l=1", 'e'}};
  // How much of it is asked for. most is false for the words of the least, which turn the order
  // round.
  struct Amount {
    std::string text;
    bool most;
    char lang;
  };
  // Four for each language, with and without the word for money, since "piu soldi" and "di piu"
  // must give the same order.
  const std::vector<Amount> amounts = {{"di piu", true, 'i'},         {"piu soldi", true, 'i'}, {"di meno", false, 'i'},
                                       {"meno soldi", false, 'i'},    {"the most", true, 'e'},  {"most", true, 'e'},
                                       {"the most money", true, 'e'}, {"the least", false, 'e'}};
  // Built by hand rather than by compose, because the order depends on two parts at once and a
  // slot's tag can depend only on its own. Six heads by nineteen verbs by four amounts give 456
  // Italian wordings, and six by thirteen by four give 312 English ones, 768 in all before the
  // periods.
  Slot ranked;
  for (const Head& h : heads) {
    for (const Verb& v : verbs) {
      if (v.lang != h.lang) continue;
      for (const Amount& a : amounts) {
        if (a.lang != h.lang) continue;
        // after gets a space of its own only when it is not empty, so no wording ends in a stray
        // space.
        const std::string text = h.before + " " + v.text + " " + a.text + (h.after.empty() ? "" : " " + h.after);
        // Net results are sorted, and the largest loss is the lowest of them, so the order is
        // ascending when the two flags agree. Lose the most: true and true, o=asc. Lose the least:
        // true and false, o=desc, the smallest loss being the highest result. Make the most: false
        // and true, o=desc. Make the least: false and false, o=asc.
        ranked.push_back({text, h.want + (v.loss == a.most ? " o=asc" : " o=desc"), h.lang});
      }
    }
  }
  add(out, testing::compose({ranked, kPeriods}, 1200, 4));
  // The trades where the most was lost or made: a list of trades.
  const Slot top_lists = {{"i 5 trade in cui ho perso di piu", "top m=net_pnl o=asc l=5", 'i'},
                          {"le 3 operazioni dove ho bruciato di piu", "top m=net_pnl o=asc l=3", 'i'},
                          {"i trade in cui ci ho rimesso di piu", "top m=net_pnl o=asc", 'i'},
                          {"le operazioni dove ho lasciato piu soldi", "top m=net_pnl o=asc", 'i'},
                          {"i 5 trade in cui ho preso di piu", "top m=net_pnl o=desc l=5", 'i'},
                          {"le operazioni dove ho guadagnato di piu", "top m=net_pnl o=desc", 'i'},
                          {"i trade con cui ho portato a casa di piu", "top m=net_pnl o=desc", 'i'},
                          {"i 3 trade che mi hanno fatto guadagnare di piu", "top m=net_pnl o=desc l=3", 'i'},
                          {"the 5 trades where i lost the most", "top m=net_pnl o=asc l=5", 'e'},
                          {"the trades i bled the most on", "top m=net_pnl o=asc", 'e'},
                          {"the 3 trades where i got rekt the most", "top m=net_pnl o=asc l=3", 'e'},
                          {"the trades that burned me the most", "top m=net_pnl o=asc", 'e'},
                          {"the trades i made the most on", "top m=net_pnl o=desc", 'e'},
                          {"the 5 trades where i banked the most", "top m=net_pnl o=desc l=5", 'e'},
                          {"the trades that made me the most money", "top m=net_pnl o=desc", 'e'}};
  // Here the trades themselves are listed, so the want is top and has no group. Where the wording
  // gives a number the want has it as l; "the trades i bled the most on" gives none and its want
  // leaves l out. The order follows the verb as in the rankings.
  add(out, testing::compose({top_lists, kPeriods}));
  // Negative cases: the same words where they ask for another figure, ask
  // nothing held, or where nothing says where the most is.
  out.push_back({"quanto brucio di commissioni su eth", "metric m=fees s=ETHUSDT"});
  // The verbs are those that ask the net result above, but once the fees are named, or the broker
  // is the one the money went to, the figure wanted is the fees. Reading the verb alone would
  // answer with the profit or loss instead.
  add_each(out,
           {"quanto ho bruciato in commissioni", "how much did i burn on fees", "how much did i bleed in fees",
            "quanto ho lasciato al broker"},
           "metric m=fees");
  // A result word alone asks the result, as "perso" alone does; "come butta"
  // with no greeting is how the trading goes, as "come va" is.
  add_each(out, {"rekt", "come butta?", "nuked"}, "metric m=net_pnl");
  // Near misses of the accepted wordings. "dove perdo soldi" differs from "dove perdo di piu" only
  // in saying no amount, so there is no order to rank by. In "pnl up to last week" the "up"
  // belongs to the period and is no question of being up, and in "bank" or "which bank" the verb
  // of earning is a noun. As refusals they are held to the strict rule with a slip too.
  add_each(out,
           {"dove perdo soldi", "where do i bleed", "where do i make money", "bank", "my bank account", "which bank",
            "how rekt is the market", "how s the market treating me", "quanto ho preso il treno", "ciao come butta",
            "how's the weather treating me", "pnl up to last week", "quanto ho lasciato sul tavolo",
            "how much money did i leave on the table", "how many trades in the red", "quanti trade in rosso",
            "how many trades did i get rekt on", "quanto ho perso di peso", "how much did i burn through last week"},
           "refuse");
  return out;
}

// ===================== openers, greetings and politeness =====================
// Words that only frame the question are dropped where they stand before
// or after it; alone, or beside small talk, they ask nothing.
std::vector<Wording> opener_words() {
  std::vector<Wording> out;
  // Whole questions, each with its own metric, ranking or list, so that an opener or a closing
  // word has several kinds of reading to disturb. The two languages have six each, matched one to
  // one.
  const Slot asked = {{"quanto ho guadagnato questo mese", "metric m=net_pnl p=this_month", 'i'},
                      {"qual e il mio win rate su eth", "metric m=win_rate s=ETHUSDT", 'i'},
                      {"quante commissioni ho pagato la settimana scorsa", "metric m=fees p=last_week", 'i'},
                      {"quale strumento rende di piu", "ranking m=net_pnl g=symbol l=1", 'i'},
                      {"quali sono i miei 3 trade peggiori", "top m=net_pnl o=asc l=3", 'i'},
                      {"come vanno i miei short", "metric m=net_pnl d=short", 'i'},
                      {"how much did i make this month", "metric m=net_pnl p=this_month", 'e'},
                      {"what's my win rate on eth", "metric m=win_rate s=ETHUSDT", 'e'},
                      {"how much did i pay in fees last week", "metric m=fees p=last_week", 'e'},
                      {"which symbol makes me the most", "ranking m=net_pnl g=symbol l=1", 'e'},
                      {"what are my 3 worst trades", "top m=net_pnl o=asc l=3", 'e'},
                      {"how are my shorts doing", "metric m=net_pnl d=short", 'e'}};
  // Phrases that name a figure without asking for it. Unlike the whole questions they can also
  // follow a request, as in "mi fai vedere il pnl di oggi", so they are used both with the openers
  // and with the requests below.
  const Slot named = {{"il pnl di oggi", "metric m=net_pnl p=today", 'i'},
                      {"il win rate sugli short", "metric m=win_rate d=short", 'i'},
                      {"le commissioni su btc", "metric m=fees s=BTCUSDT", 'i'},
                      {"i 5 trade migliori del mese", "top m=net_pnl o=desc l=5 p=this_month", 'i'},
                      {"il drawdown massimo dell anno", "metric m=max_drawdown p=this_year", 'i'},
                      {"my pnl for today", "metric m=net_pnl p=today", 'e'},
                      {"my win rate on shorts", "metric m=win_rate d=short", 'e'},
                      {"the fees on btc", "metric m=fees s=BTCUSDT", 'e'},
                      {"my 5 best trades this month", "top m=net_pnl o=desc l=5 p=this_month", 'e'},
                      {"the max drawdown this year", "metric m=max_drawdown p=this_year", 'e'}};
  // Some openers are heard in both languages and are listed once for each, as "yo," is, so that
  // they stand before questions of either. The commas and colons are part of the text, and some
  // openers join two framings, "ciao, una domanda veloce:", which must both be dropped.
  // "buongiorno, per favore" and "ok so" have no mark at all between them and the question.
  const Slot leads = {{"", ""},
                      {"ciao,", "", 'i'},
                      {"ciao kavro,", "", 'i'},
                      {"ehi,", "", 'i'},
                      {"yo,", "", 'i'},
                      {"bro,", "", 'i'},
                      {"sii sincero,", "", 'i'},
                      {"sii onesto:", "", 'i'},
                      {"dimmi un po,", "", 'i'},
                      {"dimmi un po':", "", 'i'},
                      {"una domanda veloce:", "", 'i'},
                      {"per favore,", "", 'i'},
                      {"scusa,", "", 'i'},
                      {"senti,", "", 'i'},
                      {"per curiosita,", "", 'i'},
                      {"curiosita:", "", 'i'},
                      {"ciao, una domanda veloce:", "", 'i'},
                      {"buongiorno, per favore", "", 'i'},
                      {"ehi bro,", "", 'i'},
                      {"hey,", "", 'e'},
                      {"hey kavro,", "", 'e'},
                      {"yo,", "", 'e'},
                      {"yo bro,", "", 'e'},
                      {"quick q:", "", 'e'},
                      {"be honest,", "", 'e'},
                      {"just curious,", "", 'e'},
                      {"out of curiosity,", "", 'e'},
                      {"honestly,", "", 'e'},
                      {"hi there, quick question:", "", 'e'},
                      {"pls", "", 'e'},
                      {"so,", "", 'e'},
                      {"sorry,", "", 'e'},
                      {"i was wondering,", "", 'e'},
                      {"hey mate,", "", 'e'},
                      {"dude,", "", 'e'},
                      {"ok so", "", 'e'}};
  // Closing words, with the same rule as the openers: they add no tag, and those used in both
  // languages appear twice. The question mark is a part of its own, so it is tried against the
  // bare question as well.
  const Slot tails = {{"", ""},
                      {"per favore", "", 'i'},
                      {"grazie", "", 'i'},
                      {"grazie mille", "", 'i'},
                      {"pls", "", 'i'},
                      {"thx", "", 'i'},
                      {"bro", "", 'i'},
                      {"?", "", 'i'},
                      {"please", "", 'e'},
                      {"pls", "", 'e'},
                      {"thx", "", 'e'},
                      {"thanks", "", 'e'},
                      {"bro", "", 'e'},
                      {"mate", "", 'e'},
                      {"cheers", "", 'e'},
                      {"thanks in advance", "", 'e'},
                      {"?", "", 'e'}};
  // Requests that need an object, so they are joined to the named figures and not to the whole
  // questions. "would you mind showing" comes with and without "me", and both must be taken off
  // before the figure.
  const Slot shows = {{"mi fai vedere", "", 'i'},
                      {"mi faresti vedere", "", 'i'},
                      {"puoi mostrarmi", "", 'i'},
                      {"potresti mostrarmi", "", 'i'},
                      {"fammi vedere", "", 'i'},
                      {"mi sai dire", "", 'i'},
                      {"sapresti dirmi", "", 'i'},
                      {"would you mind showing", "", 'e'},
                      {"would you mind showing me", "", 'e'},
                      {"could you please show me", "", 'e'},
                      {"can you pull up", "", 'e'},
                      {"mind showing me", "", 'e'},
                      {"can you tell me", "", 'e'},
                      {"i'd like to know", "", 'e'}};
  // With the empty opener and the empty tail this also reads the bare questions, so a failure of
  // the question itself can be told from a failure caused by its framing.
  add(out, testing::compose({leads, asked, tails}, 1100, 7));
  add(out, testing::compose({leads, named, tails}, 700, 8));
  add(out, testing::compose({shows, named, tails}));
  // Alone, the framing words ask nothing; beside small talk they ask after
  // the assistant.
  for (const Part& l : leads) {
    // The empty opener is skipped because on its own it would be an empty question, not a framing
    // word. For the others, dropping the words leaves nothing, and nothing must be refused rather
    // than fall back on some default figure.
    if (!l.text.empty()) out.push_back({l.text, "refuse"});
  }
  // A request without its object: the figure is missing, so there is nothing to show.
  for (const Part& s : shows) out.push_back({s.text + "?", "refuse"});
  // Besides framing words alone, these hold requests whose object has no reading here, such as "mi
  // fai vedere il saldo", and words that only resemble a framing one: "quickest" in "my quickest
  // trades" is not the "quick" of "quick q". "ciao come butta?" is refused although "come butta?"
  // alone, in the first class, asks the net result.
  add_each(out,
           {"ciao come butta?", "hey bro, what's up?", "yo, how's it going?", "ciao kavro, come stai?", "grazie mille",
            "thanks in advance", "per favore", "pls thx", "sii sincero", "quick q",
            "would you mind showing my equity curve", "mi fai vedere il saldo", "dimmi un po",
            "per curiosita, il mio saldo", "just curious", "my quickest trades", "be honest, am i a good trader"},
           "refuse");
  // The same words where a reading rests on them: "just" and "solo" still
  // limit the question, a greeting beside a scope asks how it went.
  add_each(out, {"just curious, just my shorts' win rate", "per curiosita, win rate solo sugli short"},
           "metric m=win_rate d=short");
  // The counterpart of the refused "yo, how's it going?": the same small talk with an instrument
  // named asks how the trading went on it, so the scope decides between a refusal and an answer.
  add_each(out, {"ciao, come va su eth?", "hey, how's it going on eth?"}, "metric m=net_pnl s=ETHUSDT");
  return out;
}

// ===================== other forms of the measures =====================
std::vector<Wording> measure_words() {
  std::vector<Wording> out;
  // The star marks forms written the same in either language, such as "hit rate", "max dd" and
  // "pf", while the others keep to their own. Close wordings must part at a single word: "how much
  // do i make per trade on average" is the expectancy, over all the trades, while "how much do i
  // make on average when i win" is the average win, over the winners only.
  const Slot forms = {// Win rate: a rate or a frequency of winning.
                      {"che % di vincite ho", "metric m=win_rate", 'i'},
                      {"percentuale vittorie", "metric m=win_rate", 'i'},
                      {"la mia percentuale di vittorie", "metric m=win_rate", 'i'},
                      {"tasso di vincita", "metric m=win_rate", 'i'},
                      {"quante volte vinco", "metric m=win_rate", 'i'},
                      {"quanto spesso chiudo in profitto", "metric m=win_rate", 'i'},
                      {"in che percentuale vinco", "metric m=win_rate", 'i'},
                      {"che percentuale di trade chiudo in verde", "metric m=win_rate", 'i'},
                      {"hit rate", "metric m=win_rate", '*'},
                      {"strike rate", "metric m=win_rate", '*'},
                      {"percent of trades won", "metric m=win_rate", 'e'},
                      {"what percentage of my trades are winners", "metric m=win_rate", 'e'},
                      {"how often do i win", "metric m=win_rate", 'e'},
                      {"how often am i right", "metric m=win_rate", 'e'},
                      {"what share of my trades win", "metric m=win_rate", 'e'},
                      {"win %", "metric m=win_rate", '*'},
                      {"success rate", "metric m=win_rate", 'e'},
                      {"how often do i close green", "metric m=win_rate", 'e'},
                      // Counts of all the trades.
                      {"how many trades", "metric m=trade_count", 'e'},
                      {"how many trades did i take", "metric m=trade_count", 'e'},
                      {"how many positions did i close", "metric m=trade_count", 'e'},
                      {"number of trades", "metric m=trade_count", 'e'},
                      {"trade count", "metric m=trade_count", 'e'},
                      {"how many times did i trade", "metric m=trade_count", 'e'},
                      {"quante operazioni", "metric m=trade_count", 'i'},
                      {"numero di trade", "metric m=trade_count", 'i'},
                      {"quanti trade ho fatto", "metric m=trade_count", 'i'},
                      {"quante posizioni ho chiuso", "metric m=trade_count", 'i'},
                      {"il numero di operazioni", "metric m=trade_count", 'i'},
                      // Holding time.
                      {"how long do i hold", "metric m=avg_duration", 'e'},
                      {"how long do i hold my trades", "metric m=avg_duration", 'e'},
                      {"how long are my trades open", "metric m=avg_duration", 'e'},
                      {"average holding time", "metric m=avg_duration", 'e'},
                      {"avg hold time", "metric m=avg_duration", 'e'},
                      {"how long do my trades last", "metric m=avg_duration", 'e'},
                      {"quanto tengo aperte le posizioni", "metric m=avg_duration", 'i'},
                      {"quanto tempo tengo aperti i trade", "metric m=avg_duration", 'i'},
                      {"durata media dei trade", "metric m=avg_duration", 'i'},
                      {"quanto durano i miei trade", "metric m=avg_duration", 'i'},
                      {"per quanto tempo resto in posizione", "metric m=avg_duration", 'i'},
                      // Drawdown.
                      {"peak to trough", "metric m=max_drawdown", 'e'},
                      {"max peak to trough drop", "metric m=max_drawdown", 'e'},
                      {"biggest drawdown", "metric m=max_drawdown", 'e'},
                      {"max dd", "metric m=max_drawdown", '*'},
                      {"deepest drawdown", "metric m=max_drawdown", 'e'},
                      {"calo massimo", "metric m=max_drawdown", 'i'},
                      {"il massimo calo", "metric m=max_drawdown", 'i'},
                      {"il calo piu grande dal picco", "metric m=max_drawdown", 'i'},
                      {"drawdown massimo", "metric m=max_drawdown", 'i'},
                      // Average win and loss.
                      {"average win", "metric m=avg_win", 'e'},
                      {"avg winner", "metric m=avg_win", 'e'},
                      {"how much do i make on average when i win", "metric m=avg_win", 'e'},
                      {"average losing trade", "metric m=avg_loss", 'e'},
                      {"avg loss", "metric m=avg_loss", 'e'},
                      {"how much do i lose on average when i lose", "metric m=avg_loss", 'e'},
                      {"vincita media", "metric m=avg_win", 'i'},
                      {"quanto guadagno in media quando vinco", "metric m=avg_win", 'i'},
                      {"perdita media", "metric m=avg_loss", 'i'},
                      {"quanto perdo in media quando perdo", "metric m=avg_loss", 'i'},
                      // Expectancy.
                      {"expectancy", "metric m=expectancy", '*'},
                      {"expected value per trade", "metric m=expectancy", 'e'},
                      {"average pnl per trade", "metric m=expectancy", 'e'},
                      {"how much do i make per trade on average", "metric m=expectancy", 'e'},
                      {"aspettativa", "metric m=expectancy", 'i'},
                      {"risultato medio per trade", "metric m=expectancy", 'i'},
                      {"quanto guadagno in media a trade", "metric m=expectancy", 'i'},
                      // Profit factor and its shortenings.
                      {"profit factor", "metric m=profit_factor", '*'},
                      {"pf", "metric m=profit_factor", '*'},
                      {"p.f.", "metric m=profit_factor", '*'},
                      {"il mio pf", "metric m=profit_factor", 'i'},
                      {"my pf", "metric m=profit_factor", 'e'},
                      {"fattore di profitto", "metric m=profit_factor", 'i'},
                      {"prof factor", "metric m=profit_factor", 'e'}};
  // The scope and period follow the measure, and must not change which one it is: "how long do i
  // hold" stays the holding time with "over the last 30 days" behind it, though both speak of
  // time.
  add(out, testing::compose({kLead, forms, kScope, kPeriods}, 1600, 13));
  // The same measures ranked by group.
  const Slot ranked = {{"quale strumento ha il win rate piu alto", "ranking m=win_rate g=symbol l=1", 'i'},
                       {"su quale strumento vinco piu spesso", "ranking m=win_rate g=symbol l=1", 'i'},
                       {"which symbol has the best hit rate", "ranking m=win_rate g=symbol l=1", 'e'},
                       {"which session has the highest strike rate", "ranking m=win_rate g=session l=1", 'e'},
                       {"which symbol do i hold the longest", "ranking m=avg_duration g=symbol l=1 o=desc", 'e'},
                       {"quale conto ha il calo massimo piu grande", "ranking m=max_drawdown g=account l=1", 'i'},
                       {"which account has the biggest peak to trough", "ranking m=max_drawdown g=account l=1", 'e'},
                       {"which strategy has the best pf", "ranking m=profit_factor g=strategy l=1", 'e'},
                       {"quale strategia ha l aspettativa piu alta", "ranking m=expectancy g=strategy l=1", 'i'},
                       {"which symbol has the fattest avg winner", "ranking m=avg_win g=symbol l=1", 'e'}};
  // Each names one group in the singular, so each wants l=1. The superlatives vary ("best",
  // "highest", "fattest", "biggest"), and the want gives the order only for "which symbol do i
  // hold the longest", o=desc; the other wants say nothing of it.
  add(out, testing::compose({ranked, kPeriods}));
  // Negative cases: counts of the winners or losers alone, frequencies of
  // something other than a win, holding time of the trading itself.
  add_each(out,
           {"how many wins",
            "how many wins did i have",
            "quante vincite ho",
            "how many winning trades",
            "how many losing trades",
            "quanti trade in perdita",
            "quante perdite ho avuto",
            "number of losing trades",
            "how many of my trades were losers",
            "how often do i trade",
            "ogni quanto faccio trading",
            "how long have i been trading",
            "da quanto tempo faccio trading",
            "percentuale",
            "percent return",
            "calo",
            "the trough",
            "how often do i lose",
            "percentuale di perdite",
            "loss rate"},
           "refuse");
  return out;
}

// ===================== a second round of the three classes =====================
// Written after the first round's rules were measured: more of each class's
// forms (clitics, progressive and perfect tenses, subjects that make or cost
// money, hyphenated and shortened names of the measures, more framing
// words), with its own halves and its own negative cases.
std::vector<Wording> second_round() {
  std::vector<Wording> out;
  const std::string net = "metric m=net_pnl";
  // Pairs such as "sto guadagnando o perdendo" and "how much did i gain or lose" ask for one
  // figure, whose sign answers the choice; they must not be read as two questions or as a
  // comparison. "quanto mi ha fatto perdere" and "how much did it make me" have no named subject,
  // so without a scope the result is that of all the trades.
  const Slot results = {{"quanto ci ho fatto", net, 'i'},
                        {"quanto ne ho tirato fuori", net, 'i'},
                        {"sto guadagnando o perdendo", net, 'i'},
                        {"sono in guadagno o in perdita", net, 'i'},
                        {"come sto messo", net, 'i'},
                        {"a quanto sto", net, 'i'},
                        {"quanto mi resta in tasca", net, 'i'},
                        {"quanto mi ha fatto guadagnare", net, 'i'},
                        {"quanto mi ha fatto perdere", net, 'i'},
                        {"quanto ho perso per strada", net, 'i'},
                        {"quanto ho guadagnato o perso", net, 'i'},
                        {"sono andato in rosso", net, 'i'},
                        {"how much did i gain or lose", net, 'e'},
                        {"am i net positive", net, 'e'},
                        {"am i net negative", net, 'e'},
                        {"how am i faring", net, 'e'},
                        {"how am i tracking", net, 'e'},
                        {"how much did it make me", net, 'e'},
                        {"how much have i blown", net, 'e'},
                        {"did i blow up", net, 'e'},
                        {"how much profit did i take", net, 'e'},
                        {"how much am i in the hole", net, 'e'},
                        {"am i making or losing money", net, 'e'},
                        {"how much money have i made", net, 'e'},
                        {"how much cash did i make", net, 'e'}};
  // Uses the same scopes and periods as the first round, so the new forms meet the same filters as
  // the old.
  add(out, testing::compose({results, kScope, kPeriods}, 900, 21));
  // The subject is now what makes the trader gain or lose, but the order follows the same rule as
  // in the first round: "quale conto mi fa perdere meno" wants the smallest loss, the highest
  // result, o=desc, and "which account makes me the least" the lowest, o=asc. "su cosa" and "what
  // do i lose the most on" name no group and are read by symbol with no limit. The one refused
  // entry stands among them because it differs by its verb alone.
  const Slot ranked = {{"quale strumento mi sta facendo perdere di piu", "ranking m=net_pnl g=symbol l=1 o=asc", 'i'},
                       {"quale coppia mi fa guadagnare di piu", "ranking m=net_pnl g=symbol l=1 o=desc", 'i'},
                       {"su cosa perdo di piu", "ranking m=net_pnl g=symbol o=asc", 'i'},
                       {"in cosa guadagno di piu", "ranking m=net_pnl g=symbol o=desc", 'i'},
                       {"quale sessione mi costa piu soldi", "refuse", 'i'},
                       {"quale conto mi fa perdere meno", "ranking m=net_pnl g=account l=1 o=desc", 'i'},
                       {"which coin is bleeding me the most", "ranking m=net_pnl g=symbol l=1 o=asc", 'e'},
                       {"which pair hurts me the most", "ranking m=net_pnl g=symbol l=1 o=asc", 'e'},
                       {"which session am i bleeding the most in", "ranking m=net_pnl g=session l=1 o=asc", 'e'},
                       {"which account makes me the least", "ranking m=net_pnl g=account l=1 o=asc", 'e'},
                       {"what do i lose the most on", "ranking m=net_pnl g=symbol o=asc", 'e'},
                       {"which weekday do i get rekt the most on", "ranking m=net_pnl g=weekday l=1 o=asc", 'e'}};
  // The refused entry is composed with the periods as well: adding "questo mese" to it must not
  // make it answerable.
  add(out, testing::compose({ranked, kPeriods}));
  // More framing, some of it a request in itself: "ciao, mi dici" and "please could you tell me"
  // run straight into the measure with no mark between. Others, such as "gentilmente" and
  // "kindly", are single words with no comma to set them apart.
  const Slot leads = {{"", ""},
                      {"allora,", "", 'i'},
                      {"ok allora", "", 'i'},
                      {"dunque,", "", 'i'},
                      {"beh,", "", 'i'},
                      {"scusami,", "", 'i'},
                      {"cortesemente,", "", 'i'},
                      {"gentilmente", "", 'i'},
                      {"ehi ciao,", "", 'i'},
                      {"ciao, mi dici", "", 'i'},
                      {"hiya,", "", 'e'},
                      {"hey there,", "", 'e'},
                      {"quick one:", "", 'e'},
                      {"random question:", "", 'e'},
                      {"kindly", "", 'e'},
                      {"please could you tell me", "", 'e'},
                      {"hi, could you tell me", "", 'e'},
                      {"hello kavro, please", "", 'e'}};
  // The measures as they are typed with hyphens, points and shortenings; each must give the metric
  // of its plain form. Since slips are made only in words of plain letters, "profit-factor" and
  // "avg." are themselves never slipped: with these the slip falls in another long word of the
  // wording, or there is none.
  const Slot measures = {{"il win-rate", "metric m=win_rate", 'i'},
                         {"l hit-rate", "metric m=win_rate", 'i'},
                         {"il profit-factor", "metric m=profit_factor", 'i'},
                         {"il numero dei trade", "metric m=trade_count", 'i'},
                         {"quanti trade ho aperto", "metric m=trade_count", 'i'},
                         {"la durata media delle posizioni", "metric m=avg_duration", 'i'},
                         {"il draw-down massimo", "metric m=max_drawdown", 'i'},
                         {"la media dei trade vincenti", "metric m=avg_win", 'i'},
                         {"the win-rate", "metric m=win_rate", 'e'},
                         {"the hit-rate", "metric m=win_rate", 'e'},
                         {"the profit-factor", "metric m=profit_factor", 'e'},
                         {"the no. of trades", "metric m=trade_count", 'e'},
                         {"how many positions did i open", "metric m=trade_count", 'e'},
                         {"avg. win", "metric m=avg_win", 'e'},
                         {"avg. loss", "metric m=avg_loss", 'e'},
                         {"the max draw-down", "metric m=max_drawdown", 'e'},
                         {"how long i keep trades open", "metric m=avg_duration", 'e'},
                         {"what's my expectancy per trade", "metric m=expectancy", 'e'}};
  // Four slots at once, so a hyphenated name is tried both right after an opener and right before
  // a scope, as in "kindly the win-rate on gold".
  add(out, testing::compose({leads, measures, kScope, kPeriods}, 900, 23));
  // Negative cases: a cost said of a group is the costs or a loss, which is
  // not told apart; framing words that carry a reading; counts of outcomes.
  add_each(out,
           {"how many trades did i blow up", "how many open trades", "quanti trade ho aperti adesso",
            "how many positive trades", "quanti trade mi hanno fatto perdere", "se puoi", "if you can",
            "random question", "allora?", "how many wins and losses", "how long do i wait between trades"},
           "refuse");
  // A different kind of question from the metric: it asks what would have been saved, not what was
  // paid, so the want is fee and not metric. It also pairs with the refused "se puoi" above: the
  // words are dropped in front of a question and refused when alone.
  add_each(out, {"se puoi, quanto avrei risparmiato in commissioni"}, "fee m=fees");
  // A verb of cost beside a word of losing, with no cost named, says what
  // was lost: refused, never the costs; with the costs named, the costs.
  add_each(out, {"quanto mi e costato l oro in perdite", "what did eth cost me in losses"}, "refuse");
  // The same verbs of losing ask the net result when no cost is named, as "quanto ho perso" does
  // in the first class; here the word for the fees takes over from the verb.
  add_each(out, {"quanto ho perso in commissioni", "how much did i lose to fees"}, "metric m=fees");
  return out;
}

// The last argument seeds the slips of this class alone. Another value reads other slips, so a
// test may then fail with no change in the interpreter. The set of texts seen and the tally are
// local to each call, so the four tests can run alone or in any order, and a text found in two
// classes is checked in both.
TEST(GeneratedWords, ResultVerbsAndIdioms) { expect_class("result words", result_words(), 5); }
TEST(GeneratedWords, OpenersAndPoliteness) { expect_class("opener words", opener_words(), 9); }
TEST(GeneratedWords, OtherFormsOfTheMeasures) { expect_class("measure words", measure_words(), 17); }
TEST(GeneratedWords, SecondRoundOfTheClasses) { expect_class("second round", second_round(), 29); }

}  // namespace
}  // namespace kavro::intel
