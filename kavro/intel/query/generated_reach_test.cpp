// Wordings composed from parts, a class of everyday questions at a time:
// result verbs and idioms, openers and greetings, win-rate forms, periods,
// exclusions and one-letter slips. Each class's wordings are split in two
// halves by a seeded hash of the wording; the rules were written looking
// at the first half only, and the second half measures them.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/intel/query/ambiguity.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

// An expected reading: the plan's fields as the summary below writes them,
// or a refusal (optionally naming a word the message must quote).
using Fields = std::map<std::string, std::string>;

// One fragment of a wording and what it adds to the expected plan. Either side may be empty: an
// empty text leaves the sentence as it was, as with "no period", and empty fields say the words
// must not change the reading, as with a greeting.
struct Part {
  std::string text;
  Fields fields;
};

// One finished question with its expected reading. The field keys are the short names the shared
// grammar writes, such as m, g, o, l, p, s and d, plus "names" and "absent", which concern the
// text of a refusal.
struct Wording {
  std::string text;
  Fields want;  // "intent" = "refuse" for a refusal; "names" a word quoted
};

// The expectation in the short form the shared grammar checks: accounts by
// a word of their name, a refusal with the word it must name.
std::string short_form(const Fields& f) {
  // A missing key and an empty value read the same here, so a class may leave out a field it says
  // nothing about.
  const auto get = [&](const std::string& k) {
    const auto it = f.find(k);
    return it == f.end() ? std::string() : it->second;
  };
  // A refusal ends the short form at once. A measure or period merged in from the other parts is
  // dropped: "pnl dal 1 novembre a oggi" carries m=net_pnl as well, yet becomes "refuse novembre".
  if (get("intent") == "refuse") return get("names").empty() ? "refuse" : "refuse " + get("names");
  // No intent means a plain figure, which is why most parts below set only "m". For example {m:
  // fees, s: ETHUSDT} becomes "metric m=fees s=ETHUSDT".
  std::string out = get("intent").empty() ? "metric" : get("intent");
  // The keys are written in this fixed order, whatever order the parts supplied them in, so the
  // same fields give the same text.
  for (const char* k : {"m", "g", "o", "l", "p", "s", "sessions", "w", "d"}) {
    if (!get(k).empty()) out += " " + std::string(k) + "=" + get(k);
  }
  // An account is cut to its first word in lower case: "Prop 100K Challenge" becomes "a=prop". A
  // name without a space is kept whole, since find then returns npos. A part may therefore give
  // the full name or just "prop".
  if (const std::string a = get("a"); !a.empty()) {
    std::string lower;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes outside ASCII.
    for (const char c : a.substr(0, a.find(' '))) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += " a=" + lower;
  }
  return out;
}

// Empty when the reading meets the expectation, else what differs.
std::string misreading(const ParsedQuestion& got, const Fields& want) {
  // "absent" holds text that the Italian message of a refusal must not contain. It is tested
  // before the grammar comparison, because the short form has no way to say it. A result that is
  // no refusal falls through and is judged by mismatch below.
  if (const auto absent = want.find("absent"); absent != want.end()) {
    if (const auto* n = std::get_if<NotUnderstood>(&got); n && n->message_it.find(absent->second) != std::string::npos) {
      return "names " + absent->second + ": " + testing::summary(got);
    }
  }
  return testing::mismatch(got, short_form(want));
}

// Later parts add to or override the fields of earlier ones; a part whose
// "intent" is "refuse" makes the whole wording a refusal.
Fields merged(std::initializer_list<const Fields*> parts) {
  // The parts are copied into a fresh map, so a caller may pass the map it is about to assign to,
  // as compose does with its running fields.
  Fields out;
  for (const Fields* f : parts) {
    // Assignment rather than insert makes the later part win: "dove perdo di piu" brings g=symbol,
    // and a following "tra le sessioni" turns it into g=session.
    for (const auto& [k, v] : *f) out[k] = v;
  }
  // This second pass makes a refusal stick. Without it, a later part that sets intent to "ranking"
  // would overwrite the "refuse" of an earlier one and the test would expect a plan.
  for (const Fields* f : parts) {
    if (const auto it = f->find("intent"); it != f->end() && it->second == "refuse") out["intent"] = "refuse";
  }
  return out;
}

// Builds the text a user would type from pieces, with single spaces between them. Pieces that
// begin with a comma, question mark, exclamation mark or colon attach to the word before: "pnl"
// and ", tipo" give "pnl, tipo".
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view p : pieces) {
    // Skipping empty pieces avoids doubled spaces, and it also keeps front() below from being
    // called on an empty view, which is undefined.
    if (p.empty()) continue;
    if (!out.empty() && p.front() != ',' && p.front() != '?' && p.front() != '!' && p.front() != ':') out += ' ';
    out += p;
  }
  return out;
}

// Every combination of the part lists, joined in order.
void compose(std::vector<Wording>& out, const std::vector<std::vector<Part>>& lists, const Fields& base = {}) {
  // One position per list, moved like the digits of an odometer. Each list must hold at least one
  // part, since position 0 is read before any size is checked. New wordings are appended, so a
  // class can call this repeatedly on the same vector.
  std::vector<std::size_t> at(lists.size(), 0);
  while (true) {
    std::string text;
    // The base fields go in first, so any part can override them.
    Fields f = base;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const Part& p = lists[i][at[i]];
      text = joined({text, p.text});
      f = merged({&f, &p.fields});
    }
    out.push_back({text, f});
    // Advance the rightmost list; when it runs out, reset it to 0 and carry to the list on its
    // left. Lists of 2 and 3 parts give (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). A carry out of
    // the leftmost list means all combinations are done.
    std::size_t i = lists.size();
    while (i > 0) {
      --i;
      if (++at[i] < lists[i].size()) break;
      at[i] = 0;
      if (i == 0) return;
    }
    // With no lists the carry loop never runs and so never returns. This exit leaves a single
    // wording made of the base fields and an empty text, instead of looping forever.
    if (lists.empty()) return;
  }
}

// FNV-1a of the seed and the wording: the half a wording falls in.
int half_of(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  // The seed is hashed ahead of the wording, so changing it deals the wordings into new halves,
  // and editing a wording may move it to the other half. The unsigned cast keeps accented letters
  // from being sign-extended where char is signed, which would make the split depend on the
  // platform.
  for (const char c : std::string_view("reach-halves-1")) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // A single bit of the hash picks the half: 0 is the first, 1 the second. The result indexes the
  // arrays of Figures directly.
  return static_cast<int>((h >> 29) & 1U);
}

// The names the reader may recognise in most classes. The expectations depend on them: "the euro"
// can mean EURUSD because one symbol here holds it, and excluding the prop account leaves exactly
// Crypto Futures. Adding a symbol or an account means revisiting the exclusions and kAllSymbols.
KnownNames demo() {
  KnownNames n;
  n.accounts = {"Crypto Futures", "Prop 100K Challenge"};
  n.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD", "SOLUSDT", "XAUUSD"};
  n.strategies = {"Breakout", "Mean Reversion"};
  return n;
}
// A fixed day instead of the clock, so relative periods have the same answer on any run. The
// periods class counts on it being in December: "dal 1 dicembre" is this month only because of
// that.
constexpr core::NaiveDate kToday{2026, 12, 15};

// Counts per half, indexed by half_of: slot 0 for the first half, slot 1 for the second.
struct Figures {
  int right[2] = {0, 0}, total[2] = {0, 0};
};

// Reads every wording, prints each half's figures, and asserts the
// wordings of the halves given.
void measure(std::string_view name, const std::vector<Wording>& set, bool assert_second,
             const KnownNames& names = demo()) {
  const char* show_env = std::getenv("KAVRO_WORDINGS_SHOW");
  // An unset variable, or one that is not a number, gives 0, which matches neither half below, so
  // nothing extra is printed.
  const int show = show_env ? std::atoi(show_env) : 0;
  Figures fig;
  for (const Wording& w : set) {
    const int h = half_of(w.text);
    testing::dump_wording(w.text);
    const ParsedQuestion got = parse_question(w.text, names, kToday);
    // An empty string is the sign of success; any other text explains the difference and is reused
    // in both the listing and the failure message.
    const std::string bad = misreading(got, w.want);
    const bool ok = bad.empty();
    ++fig.total[h];
    if (ok) ++fig.right[h];
    // The variable counts halves from 1 while half_of counts from 0, hence the shift: a value of 2
    // lists the misreadings with h equal to 1.
    if (!ok && show == h + 1) {
      std::printf("  h%d | %s | want %s | %s\n", h + 1, w.text.c_str(), short_form(w.want).c_str(), bad.c_str());
    }
    // The first half is asserted whatever the flag says; the flag adds the second. EXPECT rather
    // than ASSERT lets the loop go on after a failure, so one run shows all misreadings and the
    // totals stay complete.
    if (h == 0 || assert_second) {
      EXPECT_TRUE(ok) << w.text << "\n want " << short_form(w.want) << "\n " << bad;
    }
  }
  // The name is copied into a std::string because a string_view need not end in a null character,
  // and printf's %s relies on one.
  std::printf("%s: first half %d/%d right, second half %d/%d right\n", std::string(name).c_str(), fig.right[0],
              fig.total[0], fig.right[1], fig.total[1]);
}

// Symbols of the demo, and the ones left once some are excluded.
const std::vector<std::string> kAllSymbols = {"BTCUSDT", "ETHUSDT", "EURUSD", "SOLUSDT", "XAUUSD"};
// The expected symbol list after an exclusion: the plan names what remains, not what was taken
// out. Leaving out BTCUSDT and ETHUSDT gives "EURUSD,SOLUSDT,XAUUSD". The order is that of
// kAllSymbols, which must stay the same set as the symbols in demo().
std::string symbols_without(std::initializer_list<std::string_view> gone) {
  std::string out;
  for (const std::string& s : kAllSymbols) {
    if (std::ranges::find(gone, s) != gone.end()) continue;
    out += (out.empty() ? "" : ",") + s;
  }
  return out;
}

// A refusal that need not quote any particular word. Used as the fields of a part, it turns the
// whole composed wording into a refusal through merged.
const Fields kRefuse{{"intent", "refuse"}};

// --- periods shared by the classes ---
const std::vector<Part> kPeriodsIt = {
    {"", {}}, {"questo mese", {{"p", "this_month"}}}, {"la settimana scorsa", {{"p", "last_week"}}},
    {"oggi", {{"p", "today"}}}, {"quest anno", {{"p", "this_year"}}}};
// Kept in the same order as the Italian list. The exclusions class takes element 1 of either list
// as its one period, so "this month" has to stay second; the empty first entry yields the wordings
// without a period.
const std::vector<Part> kPeriodsEn = {
    {"", {}}, {"this month", {{"p", "this_month"}}}, {"last week", {{"p", "last_week"}}},
    {"today", {{"p", "today"}}}, {"this year", {{"p", "this_year"}}}};

// ===================== result verbs and idioms =====================
std::vector<Wording> result_verbs() {
  std::vector<Wording> out;
  // Gains and losses share one measure, because the sign is in the figure itself: "quanto ci ho
  // rimesso" and "quanto ho vinto" both expect net_pnl with no further field.
  const Fields net{{"m", "net_pnl"}};
  const std::vector<Part> verbs_it = {
      {"quanto ho preso", net},          {"quanto ho intascato", net},      {"quanto ho messo in tasca", net},
      {"quanto ho portato a casa", net}, {"quanto ho racimolato", net},     {"quanto ho ricavato", net},
      {"quanto ci ho guadagnato", net},  {"quanto ci ho rimesso", net},     {"quanto ho lasciato", net},
      {"quanto ho tirato su", net},      {"quanto ho bruciato", net},       {"quanto ho vinto", net},
      {"quanto mi ha reso", net},        {"quanto mi ha fruttato", net},    {"quanto mi ha dato", net}};
  const std::vector<Part> scope_it = {
      {"", {}},
      {"sull oro", {{"s", "XAUUSD"}}},
      {"su eth", {{"s", "ETHUSDT"}}},
      {"con bitcoin", {{"s", "BTCUSDT"}}},
      {"sugli short", {{"d", "short"}}},
      {"sul conto prop", {{"a", "Prop 100K Challenge"}}},
      {"sull euro", {{"s", "EURUSD"}}},
      {"su btc ed eth insieme", {{"s", "BTCUSDT,ETHUSDT"}}}};
  // 15 verbs, 8 scopes and 5 periods make 600 wordings. One of them is "quanto ho bruciato sugli
  // short oggi", expected as "metric m=net_pnl p=today d=short".
  compose(out, {verbs_it, scope_it, kPeriodsIt});
  // "Where am i at" and "where do i stand" are here to show that "where" does not by itself ask
  // for a ranking; the "where do i lose the most" forms further down do.
  const std::vector<Part> verbs_en = {
      {"how much did i pocket", net}, {"how much did i bank", net},    {"how much did i take home", net},
      {"how much did i rake in", net}, {"how much did i net", net},    {"how much did i clear", net},
      {"how much did i bag", net},    {"how much did i bleed", net},   {"how much am i up", net},
      {"how much am i down", net},    {"what did i walk away with", net}, {"where am i at", net},
      {"where do i stand", net}};
  const std::vector<Part> scope_en = {
      {"", {}},
      {"on gold", {{"s", "XAUUSD"}}},
      {"on eth", {{"s", "ETHUSDT"}}},
      {"with bitcoin", {{"s", "BTCUSDT"}}},
      {"on my shorts", {{"d", "short"}}},
      {"on the prop account", {{"a", "Prop 100K Challenge"}}},
      {"on the euro", {{"s", "EURUSD"}}},
      {"on btc and eth combined", {{"s", "BTCUSDT,ETHUSDT"}}}};
  compose(out, {verbs_en, scope_en, kPeriodsEn});
  // The instrument as the subject: "how's ether treating me".
  const std::vector<Part> treat_head = {{"how's", net}, {"how is", net}, {"how has", net}};
  const std::vector<Part> treat_subject = {
      {"ether", {{"s", "ETHUSDT"}}}, {"gold", {{"s", "XAUUSD"}}}, {"bitcoin", {{"s", "BTCUSDT"}}},
      {"solana", {{"s", "SOLUSDT"}}}, {"the prop account", {{"a", "Prop 100K Challenge"}}},
      {"trading", {}}};
  for (const Part& head : treat_head) {
    // The verb has to agree with its head, "how has gold been treating me" against "how is gold
    // treating me". That is why the heads are composed one at a time instead of as one list, which
    // would also produce the ungrammatical pairs.
    const std::vector<Part> verb = {{head.text == "how has" ? "been treating me" : "treating me", {}}};
    compose(out, {{head}, treat_subject, verb, kPeriodsEn});
  }
  // Where the most is lost or made: a ranking by instrument, or by the
  // groups the question names.
  const Fields lose{{"intent", "ranking"}, {"m", "net_pnl"}, {"o", "asc"}, {"l", "10"}, {"g", "symbol"}};
  // The two differ only in order: ascending puts the most negative result first, which answers
  // where the most is lost, and descending puts the best first. The limit is 10 since "where" asks
  // for a list, and g=symbol is the default that a named group replaces.
  const Fields make{{"intent", "ranking"}, {"m", "net_pnl"}, {"o", "desc"}, {"l", "10"}, {"g", "symbol"}};
  const std::vector<Part> where_it = {
      {"dove lascio piu soldi", lose}, {"dove perdo di piu", lose},       {"dove ci rimetto di piu", lose},
      {"dove brucio piu soldi", lose}, {"dove perdo piu soldi", lose},    {"dove guadagno di piu", make},
      {"dove faccio piu soldi", make}, {"dove prendo di piu", make},      {"dove rendo di piu", make},
      {"dove porto a casa di piu", make}};
  const std::vector<Part> groups_it = {
      {"", {}}, {"tra le sessioni", {{"g", "session"}}}, {"tra i miei conti", {{"g", "account"}}},
      {"tra gli strumenti", {{"g", "symbol"}}}};
  // The groups come after the heads so that their "g" wins. "dove perdo di piu tra i miei conti
  // oggi" ends as "ranking m=net_pnl g=account o=asc l=10 p=today".
  compose(out, {where_it, groups_it, kPeriodsIt});
  const std::vector<Part> where_en = {
      {"where do i bleed the most", lose},      {"where i bleed the most", lose},
      {"where do i lose the most", lose},       {"where am i losing the most money", lose},
      {"where do i leave the most money", lose}, {"where do i make the most", make},
      {"where do i make the most money", make}, {"where am i earning the most", make},
      {"where do i profit the most", make}};
  const std::vector<Part> groups_en = {
      {"", {}}, {"across sessions", {{"g", "session"}}}, {"across my accounts", {{"g", "account"}}},
      {"among my instruments", {{"g", "symbol"}}}};
  compose(out, {where_en, groups_en, kPeriodsEn});
  // What pays more is the result, ranked; what is paid is the costs.
  const Fields pays{{"intent", "ranking"}, {"m", "net_pnl"}, {"o", "desc"}, {"l", "1"}};
  // "Quale" asks for one winner, so the limit is 1 here, unlike the 10 of the "dove" questions.
  // The parts supply only the group; the rest comes from the fields of "pays".
  const std::vector<Part> pays_it = {
      {"quale strumento paga di piu", {{"g", "symbol"}}}, {"quale conto paga di piu", {{"g", "account"}}},
      {"quale sessione paga di piu", {{"g", "session"}}}, {"quale lato paga di piu, long o short", {{"g", "direction"}}}};
  const std::vector<Part> pays_en = {
      {"which symbol pays the most", {{"g", "symbol"}}}, {"which account pays more", {{"g", "account"}}},
      {"which session pays off the most", {{"g", "session"}}}, {"long vs short, which side pays more", {{"g", "direction"}}}};
  // The first list holds one part with no text. It puts the shared ranking fields under the
  // wording without adding a word to it.
  compose(out, {{{"", pays}}, pays_it, kPeriodsIt});
  compose(out, {{{"", pays}}, pays_en, kPeriodsEn});
  // With the costs named, the same verb no longer ranks anything: the expected plan is a plain
  // fees figure on one symbol.
  out.push_back({"quanto pago di commissioni su eth", {{"m", "fees"}, {"s", "ETHUSDT"}}});
  out.push_back({"how much do i pay in fees on eth", {{"m", "fees"}, {"s", "ETHUSDT"}}});
  // A currency held by several instruments, or the money a figure is in,
  // names no instrument.
  for (const char* q : {"quanto ho preso sul dollaro", "pnl in euro", "how much did i bank on the dollar"}) {
    // These sit next to accepted wordings with the same words: "sull euro" names EURUSD in the
    // scopes above, while "pnl in euro" speaks of the money the figure is shown in and must not be
    // narrowed to that symbol.
    out.push_back({q, kRefuse});
  }
  // The same words that ask nothing held: no figure, or a where with no most.
  for (const char* q : {"dove perdo soldi", "where do i trade", "dove opero", "how's the weather treating me",
                        "where do i bleed", "how much did i pocket the phone", "quanto ho preso il treno"}) {
    // Close neighbours of the accepted forms, each lacking what gives them a reading. "where do i
    // bleed" has no "the most", "how's the weather treating me" has no tradable subject, and
    // "quanto ho preso il treno" uses the verb for something else.
    out.push_back({q, kRefuse});
  }
  return out;
}

// ===================== openers and greetings =====================
std::vector<Wording> openers() {
  std::vector<Wording> out;
  // Complete questions, for use after a greeting. Their readings are the ones expected without the
  // greeting, so an opener that leaks into the plan shows up as a mismatch.
  const std::vector<Part> asked_it = {
      {"quanto ho guadagnato questo mese?", {{"m", "net_pnl"}, {"p", "this_month"}}},
      {"qual è il mio win rate su eth?", {{"m", "win_rate"}, {"s", "ETHUSDT"}}},
      {"quante commissioni ho pagato la settimana scorsa?", {{"m", "fees"}, {"p", "last_week"}}},
      {"qual è il conto con il profit factor più alto?",
       {{"intent", "ranking"}, {"m", "profit_factor"}, {"g", "account"}, {"o", "desc"}, {"l", "1"}}},
      {"quali sono i miei 3 trade peggiori?", {{"intent", "top"}, {"m", "net_pnl"}, {"o", "asc"}, {"l", "3"}}}};
  // The same kind of request as a noun phrase, which can follow a greeting and can also be the
  // object of "mi fai vedere".
  const std::vector<Part> named_it = {
      {"il pnl di oggi", {{"m", "net_pnl"}, {"p", "today"}}},
      {"il win rate sugli short", {{"m", "win_rate"}, {"d", "short"}}},
      {"le commissioni su btc", {{"m", "fees"}, {"s", "BTCUSDT"}}},
      {"i 5 trade migliori del mese", {{"intent", "top"}, {"m", "net_pnl"}, {"o", "desc"}, {"l", "5"}, {"p", "this_month"}}},
      {"il drawdown massimo dell anno", {{"m", "max_drawdown"}, {"p", "this_year"}}}};
  const std::vector<Part> asked_en = {
      {"how much did i make this month?", {{"m", "net_pnl"}, {"p", "this_month"}}},
      {"what's my win rate on eth?", {{"m", "win_rate"}, {"s", "ETHUSDT"}}},
      {"how much did i pay in fees last week?", {{"m", "fees"}, {"p", "last_week"}}},
      {"which account has the highest profit factor?",
       {{"intent", "ranking"}, {"m", "profit_factor"}, {"g", "account"}, {"o", "desc"}, {"l", "1"}}},
      {"what are my 3 worst trades?", {{"intent", "top"}, {"m", "net_pnl"}, {"o", "asc"}, {"l", "3"}}}};
  const std::vector<Part> named_en = {
      {"my pnl for today", {{"m", "net_pnl"}, {"p", "today"}}},
      {"my win rate on shorts", {{"m", "win_rate"}, {"d", "short"}}},
      {"the fees on btc", {{"m", "fees"}, {"s", "BTCUSDT"}}},
      {"my 5 best trades this month", {{"intent", "top"}, {"m", "net_pnl"}, {"o", "desc"}, {"l", "5"}, {"p", "this_month"}}},
      {"the max drawdown this year", {{"m", "max_drawdown"}, {"p", "this_year"}}}};
  // The openers carry no fields at all. Their punctuation belongs to the text, so the reader meets
  // commas, colons and exclamation marks between the opener and the request.
  const std::vector<Part> greet_it = {
      {"ciao!", {}},          {"ciao kavro,", {}},        {"salve,", {}},          {"buongiorno!", {}},
      {"buonasera,", {}},     {"ehi,", {}},               {"sii sincero,", {}},    {"dimmi la verità:", {}},
      {"una domanda veloce:", {}}, {"domanda veloce:", {}}, {"una domanda:", {}},  {"senti,", {}},
      {"ciao, una domanda:", {}}};
  const std::vector<Part> greet_en = {
      {"hi!", {}},           {"hello,", {}},             {"hey there,", {}},      {"hi kavro,", {}},
      {"quick q:", {}},      {"quick question:", {}},    {"one question:", {}},   {"be honest,", {}},
      {"be straight with me:", {}}, {"real talk:", {}},  {"good morning!", {}},   {"hey, quick q:", {}}};
  const std::vector<Part> show_it = {
      {"mi fai vedere", {}},  {"mi faresti vedere", {}}, {"puoi farmi vedere", {}}, {"mi mostri", {}},
      {"mi mostreresti", {}}, {"fammi vedere", {}},      {"mi fai sapere", {}}};
  const std::vector<Part> show_en = {
      {"would you mind showing", {}}, {"would you mind showing me", {}}, {"could you show me", {}},
      {"would you mind telling me", {}}, {"mind showing me", {}},       {"i'd love to see", {}},
      {"can i get", {}}, {"list", {}}};
  compose(out, {greet_it, asked_it});
  compose(out, {greet_it, named_it});
  compose(out, {greet_en, asked_en});
  compose(out, {greet_en, named_en});
  // The "show me" openers are paired with the noun phrases alone, since they need an object; the
  // greetings above go with both kinds.
  compose(out, {show_it, named_it});
  compose(out, {show_en, named_en});
  // A greeting or an opener with no figure stays refused.
  for (const Part& g : greet_it) out.push_back({g.text, kRefuse});
  for (const Part& g : greet_en) out.push_back({g.text, kRefuse});
  // The question mark is added straight to the text, giving "mi mostri?" or "list?", a complete
  // sentence that still asks for no figure.
  for (const Part& g : show_it) out.push_back({g.text + "?", kRefuse});
  for (const Part& g : show_en) out.push_back({g.text + "?", kRefuse});
  for (const char* q : {"ciao come va?", "hi, how are you?", "ciao kavro, tutto bene?", "hey there, what's up?",
                        "would you mind showing my balance", "mi fai vedere il saldo"}) {
    // Small talk after a greeting stays a refusal, and so does a polite request for the balance,
    // which shows that the opener alone does not earn a plan.
    out.push_back({q, kRefuse});
  }
  return out;
}

// ===================== win-rate forms =====================
std::vector<Wording> win_rates() {
  std::vector<Wording> out;
  const Fields wr{{"m", "win_rate"}};
  // Spellings of one measure: the sign, the word "percentuale", a rate and a frequency. All of
  // them carry just m=win_rate, so scope and period must come from the words around them.
  const std::vector<Part> heads_it = {
      {"che % di vincite ho", wr},        {"che percentuale di vincite ho", wr}, {"percentuale vittorie", wr},
      {"percentuale di vittorie", wr},    {"% vittorie", wr},                    {"% di vittorie", wr},
      {"la mia % di vincite", wr},        {"in che percentuale vinco", wr},      {"quanto spesso vinco", wr},
      {"tasso di vincite", wr},           {"percentuale di riuscita", wr},       {"percentuale di trade vinti", wr}};
  const std::vector<Part> scope_it = {
      {"", {}}, {"su eth", {{"s", "ETHUSDT"}}}, {"sugli short", {{"d", "short"}}},
      {"sul conto crypto", {{"a", "Crypto Futures"}}}, {"a londra", {{"sessions", "1"}}}};
  // The trading session is expected as a field like any other scope: "quanto spesso vinco a londra
  // oggi" becomes "metric m=win_rate p=today sessions=1".
  compose(out, {heads_it, scope_it, kPeriodsIt});
  const std::vector<Part> heads_en = {
      {"percent of trades won", wr},         {"percentage of trades won", wr}, {"% of trades won", wr},
      {"what % of my trades win", wr},       {"what percent of trades do i win", wr},
      {"how often do i win", wr},            {"how often do my trades win", wr}, {"win pct", wr},
      {"winning %", wr},                     {"share of winning trades", wr}, {"how often do i come out ahead", wr}};
  const std::vector<Part> scope_en = {
      {"", {}}, {"on eth", {{"s", "ETHUSDT"}}}, {"on shorts", {{"d", "short"}}},
      {"on the crypto account", {{"a", "Crypto Futures"}}}, {"in london", {{"sessions", "1"}}}};
  compose(out, {heads_en, scope_en, kPeriodsEn});
  // The side or the instrument as the subject that wins.
  const std::vector<Part> subject_en = {
      {"how often do my shorts win", {{"m", "win_rate"}, {"d", "short"}}},
      {"how often do my longs win", {{"m", "win_rate"}, {"d", "long"}}},
      {"how often do my eth trades win", {{"m", "win_rate"}, {"s", "ETHUSDT"}}},
      {"how often do my gold trades win", {{"m", "win_rate"}, {"s", "XAUUSD"}}}};
  const std::vector<Part> subject_it = {
      {"quanto spesso vincono i miei short", {{"m", "win_rate"}, {"d", "short"}}},
      {"quante volte vincono i miei long", {{"m", "win_rate"}, {"d", "long"}}},
      {"quanto spesso vincono i trade su eth", {{"m", "win_rate"}, {"s", "ETHUSDT"}}},
      {"quanto spesso vincono le operazioni sull oro", {{"m", "win_rate"}, {"s", "XAUUSD"}}}};
  // Here the side or symbol stands inside the question rather than after it, so there is no scope
  // list to combine; the heads already hold it and only the periods vary.
  compose(out, {subject_en, kPeriodsEn});
  compose(out, {subject_it, kPeriodsIt});
  // A count of the winners, a return or a bare percent is no rate.
  for (const char* q : {"quante vittorie ho", "how many trades did i win", "percent return this month",
                        "percentuale", "how often do i trade", "quanti trade vinti", "win/loss ratio"}) {
    // The boundary is between a share and a count. "how often do i win" is a rate, while "how many
    // trades did i win" is a number of trades; "how often do i trade" has the right opening but
    // nothing won.
    out.push_back({q, kRefuse});
  }
  return out;
}

// ===================== periods =====================
std::vector<Wording> periods() {
  std::vector<Wording> out;
  const std::vector<Part> measures_it = {
      {"pnl", {{"m", "net_pnl"}}}, {"win rate", {{"m", "win_rate"}}}, {"commissioni", {{"m", "fees"}}},
      {"quanto ho guadagnato", {{"m", "net_pnl"}}}, {"profit factor", {{"m", "profit_factor"}}}};
  const std::vector<Part> measures_en = {
      {"pnl", {{"m", "net_pnl"}}}, {"win rate", {{"m", "win_rate"}}}, {"fees", {{"m", "fees"}}},
      {"how much did i make", {{"m", "net_pnl"}}}, {"profit factor", {{"m", "profit_factor"}}}};
  // The period values shared by both languages. Named calendar spans map to these, while a
  // fortnight is written as a number of days, last_days:14.
  const Fields month{{"p", "this_month"}};
  const Fields fortnight{{"p", "last_days:14"}};
  const Fields prev_month{{"p", "last_month"}};
  const Fields year{{"p", "this_year"}};
  const Fields prev_year{{"p", "last_year"}};
  // Today is 15 December: the first of December to today is this month.
  const std::vector<Part> periods_it = {
      {"dal 1 del mese", month},        {"dal primo del mese", month},     {"dal 1° del mese", month},
      {"dal 1 dicembre", month},        {"dal 1 dicembre a oggi", month},  {"dal primo dicembre ad oggi", month},
      {"dal 1 dicembre ad oggi", month}, {"dal 1° dicembre fino a oggi", month},
      {"mese solare in corso", month},  {"nel mese solare scorso", prev_month},
      {"del mese solare precedente", prev_month}, {"nell anno solare in corso", year},
      {"dell anno solare scorso", prev_year},
      {"dal 1 novembre a oggi", {{"intent", "refuse"}, {"names", "novembre"}}},
      {"dal 15 dicembre", kRefuse}, {"dal primo del mese scorso", kRefuse},
      {"ultimamente, diciamo negli ultimi 10 giorni", {{"p", "last_days:10"}}}, {"di recente", kRefuse}};
  // A vague word such as "lately" is refused alone but gives way to an explicit span after it:
  // "lately, say the past 21 days" is last_days:21. A start on the 10th, or on the 1st of last
  // month, is refused because no whole period matches it; "since november 1st" must also name the
  // month.
  const std::vector<Part> periods_en = {
      {"from the 1st of the month", month}, {"since the 1st of the month", month}, {"since the 1st", month},
      {"from the first of this month", month}, {"since december 1st", month}, {"since dec 1", month},
      {"from 1 december to today", month}, {"from december 1st until now", month},
      {"this calendar month", month},     {"past fortnight", fortnight},     {"over the past fortnight", fortnight},
      {"in the last fortnight", fortnight}, {"previous calendar month", prev_month},
      {"last calendar month", prev_month}, {"for the prior calendar month", prev_month},
      {"this calendar year", year},       {"previous calendar year", prev_year},
      {"since november 1st", {{"intent", "refuse"}, {"names", "november"}}},
      {"lately, say the past 21 days", {{"p", "last_days:21"}}}, {"recently... let's say last week", {{"p", "last_week"}}},
      {"lately", kRefuse},
      {"from the 10th of the month", kRefuse}, {"from the 1st of last month", kRefuse}};
  // 5 measures and 18 periods give 90 wordings in Italian. The refused periods refuse whichever
  // measure stands before them.
  compose(out, {measures_it, periods_it});
  compose(out, {measures_en, periods_en});
  // The period first.
  compose(out, {periods_it, measures_it});
  // The refusal now comes in the first part, and merging the measure after it leaves it in place,
  // so word order does not change the expectation.
  compose(out, {periods_en, measures_en});
  // The first trades are no recent times.
  out.push_back({"my first trades this month", kRefuse});
  out.push_back({"i primi trade di questo mese", kRefuse});
  return out;
}

// ===================== exclusions =====================
std::vector<Wording> exclusions() {
  std::vector<Wording> out;
  // One thing to exclude, named in both languages, with the fields of what is left once it is
  // gone.
  struct Item {
    std::string it, en;
    Fields fields;
  };
  // The expectations are complements within demo(). Excluding the prop account leaves the other
  // account, excluding shorts leaves d=long, and excluding a symbol leaves the other four. Both
  // names in a row must mean the same thing, since they share the fields.
  const std::vector<Item> items = {
      {"bitcoin", "bitcoin", {{"s", symbols_without({"BTCUSDT"})}}},
      {"sol", "sol", {{"s", symbols_without({"SOLUSDT"})}}},
      {"solana", "solana", {{"s", symbols_without({"SOLUSDT"})}}},
      {"l oro", "gold", {{"s", symbols_without({"XAUUSD"})}}},
      {"eth", "ether", {{"s", symbols_without({"ETHUSDT"})}}},
      {"l euro", "the euro", {{"s", symbols_without({"EURUSD"})}}},
      {"btc e eth", "btc and eth", {{"s", symbols_without({"BTCUSDT", "ETHUSDT"})}}},
      {"il conto prop", "the prop account", {{"a", "Crypto Futures"}}},
      {"gli short", "shorts", {{"d", "long"}}}};
  const std::vector<Part> measures_it = {
      {"pnl", {{"m", "net_pnl"}}}, {"win rate", {{"m", "win_rate"}}}, {"commissioni", {{"m", "fees"}}},
      {"quanto ho guadagnato", {{"m", "net_pnl"}}}};
  const std::vector<Part> measures_en = {
      {"pnl", {{"m", "net_pnl"}}}, {"win rate", {{"m", "win_rate"}}}, {"fees", {{"m", "fees"}}},
      {"how much did i make", {{"m", "net_pnl"}}}};
  // "{}" is where the item goes.
  const std::vector<std::string> forms_it = {
      "senza contare {}", "escludendo {}", "tolto {}", "lasciando fuori {}", "tenendo fuori {}",
      "lasciando da parte {}", "a parte {}", "eccetto {}", "tranne {}", "senza calcolare {}",
      "lasciando {} fuori", "tenendo {} fuori", "{} a parte", "{} escluso", "messo da parte {}"};
  // The item may follow the exclusion words, stand between them as in "leaving {} out", or come
  // before them as in "{} aside". The placeholder must appear in each form, because the replace
  // below throws when it is not found.
  const std::vector<std::string> forms_en = {
      "without counting {}", "not counting {}", "leaving out {}", "excluding {}", "except for {}",
      "apart from {}", "aside from {}", "other than {}", "leaving aside {}", "setting aside {}",
      "leaving {} out", "leaving {} aside", "with {} left out", "with {} excluded", "{} aside",
      "on everything but {}"};
  // Runs the forms against the items, naming them in the language asked for. Each pair gives 8
  // wordings from the 4 measures: 4 with the exclusion after the measure, 4 with it in front.
  const auto add = [&](const std::vector<std::string>& forms, const std::vector<Part>& measures, bool italian,
                       const std::vector<Part>& periods) {
    for (const std::string& form : forms) {
      for (const Item& item : items) {
        const std::string& name = italian ? item.it : item.en;
        // A copy, since the form is used again for the next item. "lasciando {} fuori" with "l
        // oro" becomes "lasciando l oro fuori".
        std::string phrase = form;
        phrase.replace(phrase.find("{}"), 2, name);
        std::vector<Part> excl = {{phrase, item.fields}};
        // In front of the measure the exclusion ends with a comma, as in "tranne bitcoin, pnl".
        std::vector<Part> excl_first = {{phrase + ",", item.fields}};
        // One period instead of the whole list keeps the class from growing fivefold, and still
        // checks that the words after an exclusion are read as a period and not as part of the
        // item.
        compose(out, {measures, excl, {periods[1]}});
        compose(out, {excl_first, measures});
      }
    }
  };
  add(forms_it, measures_it, true, kPeriodsIt);
  add(forms_en, measures_en, false, kPeriodsEn);
  // An exclusion of no item, or of one the view does not hold, is refused.
  for (const char* q : {"pnl senza contare", "pnl leaving dogecoin out", "win rate without counting cardano",
                        "pnl leaving early", "pnl a parte questo"}) {
    // Dropogecoin and cardano are not among the demo's symbols, so there is nothing to take out;
    // answering with the full figure would silently ignore what the user asked. "pnl leaving
    // early" opens like an exclusion and never names an item.
    out.push_back({q, kRefuse});
  }
  // "without counting fees" takes the costs out: the gross figure.
  out.push_back({"pnl without counting fees", {{"m", "gross_pnl"}}});
  out.push_back({"pnl senza contare le commissioni", {{"m", "gross_pnl"}}});
  return out;
}

// ===================== one-letter slips =====================
// Every slip of one letter of a word (dropped, doubled, two swapped), the
// first letter kept, and every double letter written once: read as the word
// where exactly one word of the vocabulary is that near.
// One letter apart: dropped, added, changed, or two neighbours swapped.
bool one_letter_apart(std::string_view a, std::string_view b) {
  // Besides settling equal words, this guarantees that two words of the same length differ
  // somewhere, which is what stops the loop below before it runs off the end.
  if (a == b) return false;
  if (a.size() == b.size()) {
    std::size_t i = 0;
    while (a[i] == b[i]) ++i;
    // One changed letter: the words agree again right after the first difference, as "monthh" and
    // "months" do with the last letter changed.
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    // Two swapped neighbours: "mnoth" and "month" first differ at index 1, the letters at 1 and 2
    // cross over, and the rest, "th", agrees. The length test comes first so that index i + 1
    // exists.
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
  }
  // From here on a is the longer word, so a dropped and an added letter become the same case.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() != b.size() + 1) return false;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  // Skipping the first letter of a that does not fit must leave the tail of b. For "monthh" and
  // "month" the index reaches 5 and both tails are empty; substr accepts a start equal to the
  // length.
  return a.substr(i + 1) == b.substr(i);
}

std::vector<Wording> slips() {
  std::vector<Wording> out;
  // A slip as near to a sibling of the word (another word the reader
  // knows) as to the word says neither: refused, naming it.
  struct Base {
    // The question around the misspelt word. Before and after may be empty, and joined then leaves
    // them out.
    std::string before, word, after;
    Fields fields;
    // Words close enough to be confused with this one, such as "months" for "month". Most rows
    // have none, so the default is an empty list.
    std::vector<std::string> siblings = {};
  };
  const std::vector<Base> bases = {
      {"", "commissioni", "pagate questo mese", {{"m", "fees"}, {"p", "this_month"}}},
      {"quanto ho", "guadagnato", "su eth", {{"m", "net_pnl"}, {"s", "ETHUSDT"}}},
      {"pnl su", "bitcoin", "", {{"m", "net_pnl"}, {"s", "BTCUSDT"}}},
      {"pnl last", "month", "", {{"m", "net_pnl"}, {"p", "last_month"}}, {"months"}},
      {"win rate della", "settimana", "scorsa", {{"m", "win_rate"}, {"p", "last_week"}}, {"settimane"}},
      {"profit on", "ethereum", "this year", {{"m", "net_pnl"}, {"s", "ETHUSDT"}, {"p", "this_year"}}},
      {"profit factor on", "solana", "", {{"m", "profit_factor"}, {"s", "SOLUSDT"}}},
      {"how much did i make", "yesterday", "", {{"m", "net_pnl"}, {"p", "yesterday"}}},
      {"average", "duration", "of my trades", {{"m", "avg_duration"}}},
      {"il", "drawdown", "di quest anno", {{"m", "max_drawdown"}, {"p", "this_year"}}},
      {"", "profitto", "netto di oggi", {{"m", "net_pnl"}, {"p", "today"}}, {"profitti"}},
      {"quante", "operazioni", "ho chiuso ieri", {{"m", "trade_count"}, {"p", "yesterday"}}}};
  for (const Base& b : bases) {
    std::vector<std::string> forms = testing::slips_of(b.word);
    // Every double letter written once ("comisioni").
    std::string single;
    // Runs of the same letter are collapsed throughout the word at once: "commissioni" loses an m
    // and an s and becomes "comisioni".
    for (const char c : b.word) {
      if (single.empty() || single.back() != c) single += c;
    }
    // The form is added only if the word had a double letter, and only once: a word with a single
    // double may already have it among its dropped-letter slips.
    if (single != b.word && std::ranges::find(forms, single) == forms.end()) forms.push_back(single);
    for (const std::string& s : forms) {
      // The equality test is separate because one_letter_apart is false for equal words.
      // "settiman" is one letter short of both "settimana" and its sibling "settimane", so it is
      // refused by name instead of guessed.
      const bool two = std::ranges::any_of(b.siblings, [&](const std::string& o) { return o == s || one_letter_apart(s, o); });
      out.push_back({joined({b.before, s, b.after}), two ? Fields{{"intent", "refuse"}, {"names", s}} : b.fields});
    }
  }
  // Two letters off, or a short word off by one, is another word: refused.
  for (const char* q : {"comisoni pagate", "pnl on bitocn", "pnl lst mnth", "pnl su sl", "wn rate"}) {
    // "comisoni" shows the edge of the rule: "comisioni", with the doubles written once, is
    // accepted above, but losing one more letter puts it out of reach.
    out.push_back({q, kRefuse});
  }
  return out;
}

// ===================== refusals name the user's words =====================
std::vector<Wording> named_days() {
  std::vector<Wording> out;
  // One weekday as typed in English, as typed in Italian, perhaps without its accent, and as the
  // reply should spell it in Italian.
  struct Day {
    std::string en, it_typed, it_shown;
    // The day's number in the expected "w" field, counted from Monday as 1.
    int digit;
  };
  // Thursday is left out because it is the other day of the comparisons below, where it has the
  // number 4.
  const std::vector<Day> days = {{"monday", "lunedi", "lunedì", 1},   {"tuesday", "martedì", "martedì", 2},
                                 {"wednesday", "mercoledi", "mercoledì", 3}, {"friday", "venerdì", "venerdì", 5},
                                 {"saturday", "sabato", "sabato", 6},  {"sunday", "domenica", "domenica", 7}};
  // Each asks for what no plan holds beside a named day.
  const std::vector<std::string> forms_en = {
      "which symbol is best on {}s", "how much would i save on fees on {}s", "my worst trades on {}",
      "insights for {}"};
  const std::vector<std::string> forms_it = {
      "quale simbolo rende di piu il {}", "quanto risparmierei di commissioni il {}", "i trade peggiori di {}"};
  // Set against Thursday, the day is compared with it alone: the ranking of
  // those two days.
  const std::vector<std::string> against = {"{} or thursday, which is better?", "pnl on {} vs thursday",
                                            "{} o giovedì: quale rende di più?"};
  for (const Day& d : days) {
    // Taken by value, so that filling in the placeholder leaves the form unchanged for the next
    // day.
    for (std::string f : against) {
      // The Italian form is recognised by " o gioved", cut before the accented letter, and gets
      // the Italian day; the other two forms get the English one.
      f.replace(f.find("{}"), 2, f.find(" o gioved") != std::string::npos ? d.it_typed : d.en);
      // The pair is written in ascending order wherever the day stands in the question: Monday
      // gives "1,4" and Friday "4,5".
      const std::string pair = d.digit < 4 ? std::to_string(d.digit) + ",4" : "4," + std::to_string(d.digit);
      out.push_back({f, {{"intent", "ranking"}, {"m", "net_pnl"}, {"g", "weekday"}, {"o", "desc"}, {"w", pair}}});
    }
  }
  for (const Day& d : days) {
    for (std::string f : forms_en) {
      // Looked up before the replace, because afterwards the "{}s" is gone and the plural could no
      // longer be told apart.
      const bool plural = f.find("{}s") != std::string::npos;
      f.replace(f.find("{}"), 2, d.en);
      // The message must quote the day as typed, "mondays" or "monday". The absent text is an
      // opening quotation mark followed by the Italian name, so a message that quotes a
      // translation of the user's word fails. There is no closing mark, so anything quoted that
      // starts with that name counts.
      out.push_back({f, {{"intent", "refuse"}, {"names", plural ? d.en + "s" : d.en}, {"absent", "\u00ab" + d.it_shown}}});
    }
    for (std::string f : forms_it) {
      f.replace(f.find("{}"), 2, d.it_typed);
      // Here the typed and the expected spelling can differ: "lunedi" goes in and the message has
      // to name "lunedì".
      out.push_back({f, {{"intent", "refuse"}, {"names", d.it_shown}}});
    }
  }
  // A named day alone is the row of a weekday ranking, in either language.
  for (const Day& d : days) {
    // The limit of 7 asks for the whole week, so the named day is seen beside the others rather
    // than alone.
    out.push_back({"pnl on " + d.en + "s", {{"intent", "ranking"}, {"m", "net_pnl"}, {"g", "weekday"}, {"o", "desc"}, {"l", "7"}}});
    out.push_back({"quanto guadagno il " + d.it_typed, {{"intent", "ranking"}, {"m", "net_pnl"}, {"g", "weekday"}, {"o", "desc"}, {"l", "7"}}});
  }
  return out;
}

// ===================== fee savings said in everyday words =====================
// Found on a set written apart from the code, after these classes' rules:
// which trades a saving drops, said as the ones nearest zero, and the share
// said with an exclusion word.
std::vector<Wording> fee_savings() {
  std::vector<Wording> out;
  const std::vector<Part> asks_it = {
      {"quanto avrei risparmiato di commissioni", {{"intent", "fee"}, {"m", "fees"}}},
      {"quanto risparmierei in fee", {{"intent", "fee"}, {"m", "fees"}}},
      {"quanti costi eviterei risparmiando", {{"intent", "fee"}, {"m", "fees"}}},
      {"simulazione: quanti costi evito", {{"intent", "fee"}, {"m", "fees"}}}};
  const std::vector<Part> drops_it = {
      {"togliendo il 10% dei trade", {{"r", "10"}}}, {"senza il 25% dei trade", {{"r", "25"}}},
      {"se togliessi il 15% dei trade", {{"r", "15"}}}, {"eliminando il 30% delle operazioni", {{"r", "30"}}}};
  // These phrases carry no fields: the plan expected with "vicini allo zero" is the same as with
  // nothing said, which is what the empty first entry covers.
  const std::vector<Part> which_it = {
      {"", {}}, {"vicini allo zero", {}}, {"piu vicini al pareggio", {}}, {"finiti quasi a zero", {}},
      {"a risultato quasi nullo", {}}};
  compose(out, {asks_it, drops_it, which_it});
  const std::vector<Part> asks_en = {
      {"how much would i save in fees", {{"intent", "fee"}, {"m", "fees"}}},
      {"how much commission would i save", {{"intent", "fee"}, {"m", "fees"}}},
      {"fees saved", {{"intent", "fee"}, {"m", "fees"}}},
      {"simulate the fees i would avoid", {{"intent", "fee"}, {"m", "fees"}}}};
  const std::vector<Part> drops_en = {
      {"by dropping the 10% of trades", {{"r", "10"}}}, {"leaving out the 5% of trades", {{"r", "5"}}},
      {"if i cut 20% of my trades", {{"r", "20"}}}, {"without the 40% of trades", {{"r", "40"}}}};
  const std::vector<Part> which_en = {
      {"", {}}, {"closest to breakeven", {}}, {"nearest zero", {}}, {"that barely moved", {}},
      {"the ones closest to flat", {}}};
  // 4 requests, 4 shares and 5 endings give 80 wordings, for instance "fees saved if i cut 20% of
  // my trades nearest zero".
  compose(out, {asks_en, drops_en, which_en});
  // The same words with no saving asked: no plan.
  for (const char* q : {"fees on the trades closest to breakeven", "commissioni dei trade vicini allo zero"}) {
    // "Closest to breakeven" has a reading above as part of a saving. With none asked for, it
    // would be a filter on trades that the expected plans have no field for, so the question is
    // refused.
    out.push_back({q, kRefuse});
  }
  return out;
}

// ===================== one imported statement =====================
// A view of one account: its words name it; a currency one pair holds names
// that pair.
// ===================== fillers =====================
std::vector<Wording> fillers() {
  std::vector<Wording> out;
  const std::vector<Part> asked_it = {
      {"quanto ho fatto oggi su eth", {{"m", "net_pnl"}, {"p", "today"}, {"s", "ETHUSDT"}}},
      {"il mio win rate sugli short", {{"m", "win_rate"}, {"d", "short"}}},
      {"commissioni la settimana scorsa", {{"m", "fees"}, {"p", "last_week"}}},
      {"profit factor quest anno", {{"m", "profit_factor"}, {"p", "this_year"}}},
      {"l oro quanto mi ha dato", {{"m", "net_pnl"}, {"s", "XAUUSD"}}}};
  const std::vector<Part> asked_en = {
      {"how much did i make today on eth", {{"m", "net_pnl"}, {"p", "today"}, {"s", "ETHUSDT"}}},
      {"my win rate on shorts", {{"m", "win_rate"}, {"d", "short"}}},
      {"fees last week", {{"m", "fees"}, {"p", "last_week"}}},
      {"profit factor this year", {{"m", "profit_factor"}, {"p", "this_year"}}},
      {"did i make money on gold", {{"m", "net_pnl"}, {"s", "XAUUSD"}}}};
  // Leads and tails have no fields, so a filler on either side must leave the reading alone. The
  // tails that begin with a comma are attached to the last word by joined.
  const std::vector<Part> lead_it = {{"", {}}, {"yo", {}}, {"tipo", {}}, {"yo, tipo", {}}};
  const std::vector<Part> lead_en = {{"", {}}, {"yo", {}}, {"actually,", {}}, {"like,", {}}, {"gimme", {}}};
  const std::vector<Part> tail_it = {{"", {}}, {"lol", {}}, {"alla fine", {}}, {", tipo", {}}};
  const std::vector<Part> tail_en = {{"", {}}, {"lol", {}}, {"actually", {}}, {", like", {}}};
  compose(out, {lead_it, asked_it, tail_it});
  compose(out, {lead_en, asked_en, tail_en});
  // A period said after a filler, or after a word of recent times.
  const std::vector<Part> said_it = {{"tipo", {}}, {"ultimamente, tipo", {}}, {"nowadays, tipo", {}}};
  // The filler stands between the figure and its period, as in "how often do i win nowadays, like
  // last 7 days". The vague word must yield to the explicit period, though "win rate nowadays" is
  // refused further down.
  const std::vector<Part> said_en = {{"like", {}}, {"nowadays, say", {}}, {"nowadays, like", {}}, {"lately, like", {}}};
  const std::vector<Part> when_it = {{"ultimi 30 giorni", {{"p", "last_days:30"}}}, {"da sempre", {{"p", "all"}}},
                                     {"questo mese", {{"p", "this_month"}}}};
  const std::vector<Part> when_en = {{"last 7 days", {{"p", "last_days:7"}}}, {"ever", {{"p", "all"}}},
                                     {"this month", {{"p", "this_month"}}}};
  const std::vector<Part> figure_it = {{"pnl su eth", {{"m", "net_pnl"}, {"s", "ETHUSDT"}}},
                                       {"win rate", {{"m", "win_rate"}}}};
  const std::vector<Part> figure_en = {{"how often do i win", {{"m", "win_rate"}}},
                                       {"how much have i lost on gold shorts,", {{"m", "net_pnl"}, {"s", "XAUUSD"}, {"d", "short"}}}};
  compose(out, {figure_it, said_it, when_it});
  compose(out, {figure_en, said_en, when_en});
  // "but" links before the exclusion word; alone it is the exclusion.
  const std::vector<Part> figure_but = {{"pf", {{"m", "profit_factor"}}}, {"pnl", {{"m", "net_pnl"}}},
                                        {"win rate", {{"m", "win_rate"}}}};
  const std::vector<Part> period_but = {{"last week", {{"p", "last_week"}}}, {"this month", {{"p", "this_month"}}}};
  // In the first three the exclusion word does the work and "but" merely links; in the last "but"
  // itself excludes. The expected fields are again the symbols left over.
  const std::vector<Part> but = {{"but without eth", {{"s", symbols_without({"ETHUSDT"})}}},
                                 {"but excluding btc", {{"s", symbols_without({"BTCUSDT"})}}},
                                 {"but except gold", {{"s", symbols_without({"XAUUSD"})}}},
                                 {"on everything but sol", {{"s", symbols_without({"SOLUSDT"})}}}};
  // "pf last week but without eth" is expected as "metric m=profit_factor p=last_week
  // s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD".
  compose(out, {figure_but, period_but, but});
  // A word qualified by "wise" or "type" keeps its reading.
  const std::vector<Part> ranked = {
      {"which weekday is my worst,", {{"intent", "ranking"}, {"g", "weekday"}, {"o", "asc"}, {"l", "1"}}},
      {"which symbol is my best,", {{"intent", "ranking"}, {"g", "symbol"}, {"o", "desc"}, {"l", "1"}}}};
  // The ranked heads set no measure, so the expected "m" comes from these words alone: "which
  // symbol is my best, profit factor wise" must rank by profit_factor.
  const std::vector<Part> wise = {{"pnl wise", {{"m", "net_pnl"}}}, {"pnl-wise", {{"m", "net_pnl"}}},
                                  {"profit factor wise", {{"m", "profit_factor"}}}};
  compose(out, {ranked, wise});
  const std::vector<Part> by_type = {{"pnl", {{"m", "net_pnl"}}}, {"fees", {{"m", "fees"}}},
                                     {"win rate", {{"m", "win_rate"}}}};
  // "by market type" turns a plain figure into a ranking by market, the measure still coming from
  // the part before it.
  compose(out, {by_type, {{"by market type", {{"intent", "ranking"}, {"g", "market"}}}}, kPeriodsEn});
  // A part of the costs said as included in the costs named whole is the costs.
  const std::vector<Part> whole = {{"tutti i costi,", {}}, {"i costi totali,", {}}, {"le commissioni,", {}}};
  const std::vector<Part> part_it = {{"funding compreso", {}}, {"swap compreso", {}}, {"swap incluso", {}},
                                     {"funding e swap compresi", {}}};
  // The measure is given as the base because neither list holds it. Naming funding or swap as
  // included must not shrink the figure to that part of the costs.
  compose(out, {whole, part_it, kPeriodsIt}, {{"m", "fees"}});
  const std::vector<Part> whole_en = {{"all costs", {}}, {"total costs", {}}, {"all fees", {}}};
  const std::vector<Part> part_en = {{"incl. swap and commission", {}}, {"incl. funding", {}},
                                     {"swap included", {}}};
  compose(out, {whole_en, part_en, kPeriodsEn}, {{"m", "fees"}});
  // Negative cases: the same words where a reading rests on them.
  for (const char* q : {"swap compreso", "funding incl.", "swap included this month", "nowadays", "win rate nowadays",
                        "pnl alla fine del mese", "pnl per tipo di ordine", "pnl but", "lol", "yo", "gimme",
                        "tipo", "actually"}) {
    // Many of these are accepted elsewhere in this class as fillers. Here they stand alone, or
    // they mean something: "alla fine del mese" is a time and "tipo di ordine" a kind of order, so
    // dropping them would answer another question.
    out.push_back({q, kRefuse});
  }
  // The exclusion is read the same without a period; the next line shows that it needs a figure,
  // since "everything but eth" alone asks for nothing.
  out.push_back({"pnl on everything but eth", {{"m", "net_pnl"}, {"s", symbols_without({"ETHUSDT"})}}});
  out.push_back({"everything but eth", kRefuse});
  // Here "like" is the verb of the request and not a filler, and the reading has to survive it.
  out.push_back({"i would like my pnl today", {{"m", "net_pnl"}, {"p", "today"}}});
  return out;
}

// ===================== measure wordings =====================
std::vector<Wording> measure_wordings() {
  std::vector<Wording> out;
  // The object can change the measure: "quanto ho lasciato" is a net result among the result
  // verbs, while "quanto ho lasciato al broker" is what was paid in fees.
  const std::vector<Part> figure_it = {
      {"media per operazione", {{"m", "expectancy"}}}, {"media a trade", {{"m", "expectancy"}}},
      {"la media per ogni trade", {{"m", "expectancy"}}}, {"quanto ho lasciato al broker", {{"m", "fees"}}},
      {"quanto sto", {{"m", "net_pnl"}}}, {"lunghezza media dei trade", {{"m", "avg_duration"}}},
      {"massimo calo dell equity", {{"m", "max_drawdown"}}}};
  const std::vector<Part> figure_en = {
      {"average trade length", {{"m", "avg_duration"}}}, {"how long do i sit in my trades", {{"m", "avg_duration"}}},
      {"how much did the exchange and broker eat", {{"m", "fees"}}}, {"how much did the broker take", {{"m", "fees"}}},
      {"what % of my trades end up green", {{"m", "win_rate"}}}, {"the length of my trades", {{"m", "avg_duration"}}},
      {"biggest drop in equity", {{"m", "max_drawdown"}}}};
  // The account is given here as "prop" instead of its full name. Both end up as "a=prop" in the
  // short form. "Fiber" is expected to name EURUSD just as the symbol does.
  const std::vector<Part> scope_it = {{"", {}}, {"sugli short", {{"d", "short"}}}, {"su eurusd", {{"s", "EURUSD"}}},
                                      {"su fiber", {{"s", "EURUSD"}}}, {"sul prop", {{"a", "prop"}}}};
  const std::vector<Part> scope_en = {{"", {}}, {"on shorts", {{"d", "short"}}}, {"on gold", {{"s", "XAUUSD"}}},
                                      {"on the crypto acc", {{"a", "crypto"}}}, {"prop account", {{"a", "prop"}}}};
  compose(out, {figure_it, scope_it, kPeriodsIt});
  compose(out, {figure_en, scope_en, kPeriodsEn});
  // Rankings asked with the same words.
  const std::vector<Part> ranked = {
      {"il simbolo che tocco di meno", {{"intent", "ranking"}, {"m", "trade_count"}, {"g", "symbol"}, {"o", "asc"}}},
      {"il simbolo che tocco di piu", {{"intent", "ranking"}, {"m", "trade_count"}, {"g", "symbol"}, {"o", "desc"}}},
      {"which strategy has the fattest avg winner",
       {{"intent", "ranking"}, {"m", "avg_win"}, {"g", "strategy"}, {"o", "desc"}, {"l", "1"}}},
      {"which symbol has the fattest average win",
       {{"intent", "ranking"}, {"m", "avg_win"}, {"g", "symbol"}, {"o", "desc"}, {"l", "1"}}}};
  // The Italian periods follow the English heads as well, so part of this set mixes the two
  // languages in one question.
  compose(out, {ranked, kPeriodsIt});
  // Negative cases: the same words with nothing to measure, or a second figure.
  for (const char* q : {"broker", "il broker", "fattest", "equity", "la mia equity", "equity curve", "sit", "tocco",
                        "how many of my trades end up green, in %"}) {
    // The last one is the near twin of "what % of my trades end up green": it opens as a count and
    // closes as a percentage, so neither figure is chosen.
    out.push_back({q, kRefuse});
  }
  // "In posizione" moves "quanto sto" from money to time. Alone it is expected as net_pnl in the
  // list above, and with these words as avg_duration, with or without "tempo".
  out.push_back({"quanto tempo sto in posizione", {{"m", "avg_duration"}}});
  out.push_back({"quanto sto in posizione", {{"m", "avg_duration"}}});
  // "broker" alone stays the word of an account.
  out.push_back({"which broker", {{"intent", "ranking"}, {"m", "net_pnl"}, {"g", "account"}, {"o", "desc"}, {"l", "1"}}});
  return out;
}

// Currency names listed together, each held by one pair of the statement.
std::vector<Wording> currencies_listed() {
  std::vector<Wording> out;
  const std::vector<Part> figure = {{"risultato netto", {{"m", "net_pnl"}}}, {"ciao, pnl", {{"m", "net_pnl"}}},
                                    {"commissioni", {{"m", "fees"}}}, {"win rate", {{"m", "win_rate"}}}};
  // The pairs are expected in one order however the currencies are spoken: "yen e sterlina" also
  // gives "GBPUSD,USDJPY". Joining them with "o" instead of "e" makes the same two pairs a ranking
  // by symbol.
  const std::vector<Part> listed = {{"sterlina e yen", {{"s", "GBPUSD,USDJPY"}}},
                                    {"yen e sterlina", {{"s", "GBPUSD,USDJPY"}}},
                                    {"su sterlina e yen", {{"s", "GBPUSD,USDJPY"}}},
                                    // Offered as a choice, the two are set against each other.
                                    {"sterlina o yen", {{"intent", "ranking"}, {"g", "symbol"}, {"s", "GBPUSD,USDJPY"}}}};
  const std::vector<Part> side = {{"", {}}, {", solo long", {{"d", "long"}}}, {"questo mese", {{"p", "this_month"}}}};
  // 4 figures, 4 listings and 3 endings give 48 wordings. ", solo long" closes up to the currency
  // before it, as in "commissioni sterlina e yen, solo long".
  compose(out, {figure, listed, side});
  // The dollar is in every pair: listed beside it, no pair is named.
  for (const char* q : {"pnl sterlina e dollaro", "pnl dollaro e yen", "pnl in euro e dollari"}) out.push_back({q, kRefuse});
  return out;
}

// Questions on a single account, read with the statement's names rather than the demo's. "On this
// account" and "nello statement" therefore add no field: they already mean everything in view.
std::vector<Wording> one_statement() {
  std::vector<Wording> out;
  const std::vector<Part> measures_it = {
      {"pnl", {{"m", "net_pnl"}}}, {"profit factor", {{"m", "profit_factor"}}}, {"quanti trade", {{"m", "trade_count"}}},
      {"quanto ho perso", {{"m", "net_pnl"}}}};
  const std::vector<Part> measures_en = {
      {"pnl", {{"m", "net_pnl"}}}, {"profit factor", {{"m", "profit_factor"}}}, {"how many trades", {{"m", "trade_count"}}},
      {"how much did i lose", {{"m", "net_pnl"}}}};
  // What is left after an exclusion is written out by hand, because symbols_without works from the
  // demo's symbols. Excluding the yen leaves EURUSD, GBPUSD and XAUUSD; excluding cable as well
  // takes out GBPUSD.
  const std::vector<Part> scope_it = {
      {"nello statement", {}}, {"su questo conto", {}}, {"sullo yen", {{"s", "USDJPY"}}}, {"sull euro", {{"s", "EURUSD"}}},
      {"sulla sterlina", {{"s", "GBPUSD"}}}, {"senza lo yen", {{"s", "EURUSD,GBPUSD,XAUUSD"}}},
      {"tranne cable e yen", {{"s", "EURUSD,XAUUSD"}}}, {"sul dollaro", kRefuse}};
  const std::vector<Part> scope_en = {
      {"on the whole statement", {}}, {"on this account", {}}, {"on the yen", {{"s", "USDJPY"}}},
      {"on the euro", {{"s", "EURUSD"}}}, {"excluding cable and yen", {{"s", "EURUSD,XAUUSD"}}},
      {"on the dollar", kRefuse}};
  // The dollar scope is a refusal, so all its combinations are expected as a bare "refuse",
  // whatever measure and period stand around it.
  compose(out, {measures_it, scope_it, kPeriodsIt});
  compose(out, {measures_en, scope_en, kPeriodsEn});
  out.push_back({"pnl in euro", kRefuse});
  // A lone currency right after the figure could be the money it is shown in, so it is refused,
  // while "sulla sterlina" above names the pair.
  out.push_back({"pnl sterlina", kRefuse});
  // Two symbols said as one group are a single filtered figure. In the next line the same grouping
  // word meets a request to compare, and the two cannot both hold.
  out.push_back({"pnl di eurusd e gbpusd messi insieme", {{"m", "net_pnl"}, {"s", "EURUSD,GBPUSD"}}});
  out.push_back({"which is better, eurusd or gbpusd together", kRefuse});
  return out;
}

// The ambiguity table's rows of these classes: each reading where its
// context holds, and the word refused by name where none does.
TEST(AmbiguityRows, EachReadingByItsContextAndTheWordRefusedWhereNone) {
  // One question for one row of the table. The expectation is written directly in the short form,
  // so short_form and merged play no part here.
  struct Case {
    reading::Row row;
    std::string_view question;
    std::string_view want;  // the shared grammar's short form
  };
  using reading::Row;
  // Rows come in contrasting questions, so a change to one sense shows up beside its neighbours.
  // For TradeHead, "trades per session" counts trades, while "how did my trades per session do"
  // ranks the result. The wants may say less than the classes do: "dove perdo di piu tra le
  // sessioni" has no limit here, but result_verbs expects l=10.
  const std::vector<Case> cases = {
      {Row::Where, "where am i at on gold this year", "metric m=net_pnl s=XAUUSD p=this_year"},
      {Row::Where, "dove perdo di piu tra le sessioni", "ranking m=net_pnl g=session o=asc"},
      {Row::Where, "dove lascio piu soldi", "ranking m=net_pnl g=symbol o=asc"},
      {Row::Where, "where do i trade", "refuse where"},
      {Row::EitherSide, "pnl a parte btc", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {Row::EitherSide, "pnl, btc a parte", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {Row::EitherSide, "pnl a parte questo", "refuse a parte"},
      {Row::Closer, "pnl leaving btc out", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {Row::Closer, "pnl btc out", "refuse out"},
      {Row::Currency, "fees on gold and euro", "metric m=fees s=EURUSD,XAUUSD"},
      {Row::Currency, "pnl in euro", "refuse euro"},
      {Row::Currency, "pnl sul dollaro", "refuse dollaro"},
      {Row::Lately, "pnl lately, say the past 21 days", "metric m=net_pnl p=last_days:21"},
      {Row::Lately, "pnl lately", "refuse lately"},
      {Row::Unknown, "comisioni pagate", "metric m=fees"},
      {Row::Unknown, "win rate della settiman scorsa", "refuse settiman"},
      {Row::Unknown, "pnl last monthh", "refuse monthh"},
      {Row::SmallTalk, "come va questo mese?", "metric m=net_pnl p=this_month"},
      {Row::SmallTalk, "ciao, come va questo mese?", "metric m=net_pnl p=this_month"},
      {Row::SmallTalk, "ciao, come va?", "refuse ciao come va"},
      {Row::Win, "che % di vincite ho su eth", "metric m=win_rate s=ETHUSDT"},
      {Row::Win, "when i win, how much do i win on average", "metric m=avg_win"},
      {Row::TradeHead, "trades per session last week", "ranking m=trade_count g=session p=last_week"},
      {Row::TradeHead, "i trade su btc per sessione", "ranking m=trade_count g=session s=BTCUSDT"},
      {Row::TradeHead, "how did my trades per session do", "ranking m=net_pnl g=session"},
      {Row::TradeHead, "best trades per session", "ranking m=net_pnl g=session o=desc"},
  };
  const KnownNames names = demo();
  for (const Case& c : cases) {
    // A row without senses fails on its own, apart from whether its questions are read correctly.
    // The row's name goes into both failure messages to show which entry is concerned.
    const auto& r = reading::row(c.row);
    EXPECT_FALSE(r.senses.empty()) << r.row;
    const ParsedQuestion got = parse_question(c.question, names, kToday);
    EXPECT_EQ(testing::mismatch(got, c.want), "") << r.row << ": " << c.question;
  }
}

// Each class passes true, so a misreading in the second half fails the test just as one in the
// first half does; the printed figures still keep the halves apart.
TEST(GeneratedWordings, ResultVerbsAndIdioms) { measure("result verbs", result_verbs(), true); }
TEST(GeneratedWordings, OpenersAndGreetings) { measure("openers", openers(), true); }
TEST(GeneratedWordings, WinRateForms) { measure("win rates", win_rates(), true); }
TEST(GeneratedWordings, Periods) { measure("periods", periods(), true); }
TEST(GeneratedWordings, Exclusions) { measure("exclusions", exclusions(), true); }
TEST(GeneratedWordings, OneLetterSlips) { measure("slips", slips(), true); }
TEST(GeneratedWordings, RefusalsNameTheDayAsWritten) { measure("named days", named_days(), true); }
TEST(GeneratedWordings, FeeSavingsInEverydayWords) { measure("fee savings", fee_savings(), true); }
TEST(GeneratedWordings, FillersThatChangeNothing) { measure("fillers", fillers(), true); }
TEST(GeneratedWordings, MeasureWordings) { measure("measure wordings", measure_wordings(), true); }
// This class and the next replace the default names with those of a single statement. Their
// expectations use GBPUSD and USDJPY, which demo() does not hold.
TEST(GeneratedWordings, CurrenciesListed) { measure("currencies listed", currencies_listed(), true, testing::statement_names()); }
TEST(GeneratedWordings, OneStatement) { measure("one statement", one_statement(), true, testing::statement_names()); }

}  // namespace
}  // namespace kavro::intel
