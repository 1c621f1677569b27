// Instruments and accounts: the view's symbols as traders write them (a
// base and a quote, the broker's suffix aside, common names and nicknames)
// and its account names by the whole or by a telling word, then the names
// the plan keeps once exclusions have left theirs out.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavro::intel::reading {
namespace {

// Instruments as traders write them: a base and a quote code, the broker's
// suffix ("EURUSD.M", "XAUUSD.pro", "BTC-PERP") set aside.
constexpr auto kQuoteCodes = std::to_array<std::string_view>({"fdusd", "usdt", "usdc", "busd", "usd", "eur", "gbp",
                                                              "jpy", "chf", "aud", "cad", "nzd", "btc", "eth"});
// Money codes that alone name a currency, not an instrument ("pnl in eur").
constexpr auto kCurrencyCodes = std::to_array<std::string_view>({"usd", "usdt", "usdc", "busd", "fdusd", "eur",
                                                                 "gbp", "jpy", "chf", "aud", "cad", "nzd"});
// Common names of instruments, to the base code they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kSymbolAliases{{
    {"bitcoin", "btc"}, {"xbt", "btc"},     {"ethereum", "eth"}, {"ether", "eth"},  {"solana", "sol"},
    {"oro", "xau"},     {"gold", "xau"},    {"argento", "xag"},  {"silver", "xag"}, {"ripple", "xrp"},
    {"dogecoin", "doge"}, {"cardano", "ada"}, {"litecoin", "ltc"}, {"avalanche", "avax"}, {"polkadot", "dot"},
    {"binance coin", "bnb"},
}};
// Words that name an instrument even when the view holds none of it.
constexpr auto kSymbolCodes = std::to_array<std::string_view>({
    "btc", "eth", "sol", "xrp", "ada", "doge", "bnb", "ltc", "avax", "matic", "trx", "xau", "xag", "pepe",
    "shib", "us30", "us100", "us500", "nas100", "spx500", "spx", "ger40", "ger30", "dax", "nasdaq", "sp500",
    "dow", "wti", "brent", "petrolio", "oil", "usoil", "ukoil", "ftse", "nikkei"});
bool is_code(std::string_view w, std::span<const std::string_view> list) { return listed(w, list); }
std::string_view alias_of(std::string_view w) {
  for (const auto& [name, base] : kSymbolAliases) {
    if (name == w) return base;
  }
  return w;
}



SymbolParts symbol_parts(std::string_view symbol) {
  std::string s;
  for (const char c : symbol) s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (const std::size_t cut = s.find_first_of(".:"); cut != std::string::npos && cut > 0) s.resize(cut);
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : s + "/") {
    if (c == '/' || c == '-' || c == '_' || c == ' ') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  const auto split_concat = [](const std::string& w, SymbolParts& out) {
    for (const std::string_view q : kQuoteCodes) {
      if (w.size() > q.size() + 1 && w.ends_with(q)) {
        out.base = w.substr(0, w.size() - q.size());
        out.quote = std::string(q);
        out.core = w;
        return true;
      }
    }
    return false;
  };
  SymbolParts out;
  if (parts.empty()) return out;
  if (parts.size() >= 2 && is_code(parts[1], kQuoteCodes)) {
    out.base = parts[0];
    out.quote = parts[1];
    out.core = out.base + out.quote;
    return out;
  }
  // "EURUSD-ECN", "BTC-PERP": the first part alone, the rest a suffix.
  if (split_concat(parts[0], out)) return out;
  // "EURUSDm": one trailing letter of the broker's.
  if (parts[0].size() >= 7 && split_concat(parts[0].substr(0, parts[0].size() - 1), out)) return out;
  out.base = parts[0];
  out.core = parts[0];
  return out;
}

// Currencies by name, as they are said inside a pair ("euro dollaro").
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCurrencyNames{{
    {"euro", "eur"}, {"dollaro", "usd"}, {"dollar", "usd"}, {"dollari", "usd"}, {"yen", "jpy"},
    {"sterlina", "gbp"}, {"pound", "gbp"}, {"franco", "chf"}, {"oro", "xau"}}};
std::string_view pair_code(std::string_view w) {
  for (const auto& [name, code] : kCurrencyNames) {
    if (name == w) return code;
  }
  return alias_of(w);
}
// Nicknames of whole pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kPairNames{{
    {"cable", "gbpusd"}, {"fiber", "eurusd"}}};

// Whether a word of this length and first byte is in any of the fixed
// tables of instruments and currencies: nearly every word of a question is
// in none, and is then ruled out without a search of each table.
bool may_be_tabled(std::string_view w) {
  static const auto shapes = [] {
    std::array<std::array<bool, 256>, 17> seen{};
    const auto add = [&](std::string_view v) {
      if (!v.empty()) seen[std::min<std::size_t>(v.size(), 16)][static_cast<unsigned char>(v[0])] = true;
    };
    for (const auto& [name, code] : kCurrencyNames) add(name);
    for (const auto& [name, base] : kSymbolAliases) add(name);
    for (const auto& [nick, pair] : kPairNames) add(nick);
    for (const std::string_view c : kSymbolCodes) add(c);
    for (const std::string_view c : kQuoteCodes) add(c);
    return seen;
  }();
  return !w.empty() && shapes[std::min<std::size_t>(w.size(), 16)][static_cast<unsigned char>(w[0])];
}

bool quote_matches(std::string_view asked, std::string_view quote) {
  return asked == quote || (asked == "usd" && (quote == "usdt" || quote == "usdc"));
}



// The instrument named at word `i`, or none when the words there name no
// instrument; a mention with no symbols names one the view does not hold.
std::optional<SymbolMention> symbol_at(std::string_view text, const std::vector<Span>& w, std::size_t i,
                                       const std::vector<SymbolParts>& known) {
  const auto word = [&](std::size_t k) { return text.substr(w[k].begin, w[k].end - w[k].begin); };
  const std::string_view a = word(i);
  if (a.size() < 2) return std::nullopt;
  // Nearly every word is no instrument: rule those out first.
  // Every quote code ends in one of these letters; most words end in a vowel.
  const bool quote_end = std::string_view("tcdrpyfh").find(a.back()) != std::string_view::npos &&
                         std::ranges::any_of(kQuoteCodes, [&](std::string_view q) {
                           return a.size() > q.size() + 1 && a.ends_with(q);
                         });
  const bool coded = quote_end || std::ranges::any_of(known, [&](const SymbolParts& p) { return p.core == a || p.base == a; }) ||
                     (may_be_tabled(a) && (pair_code(a) != a || is_code(a, kSymbolCodes) || is_code(a, kQuoteCodes) ||
                                           std::ranges::any_of(kPairNames, [&](const auto& n) { return n.first == a; })));
  if (!coded && a != "binance") return std::nullopt;
  SymbolMention m;
  // A pair in two words ("eur usd", "xau/usd", "btc usdt").
  if (i + 1 < w.size()) {
    const std::string_view b = pair_code(word(i + 1));
    const std::string_view base = pair_code(a);
    if (is_code(b, kQuoteCodes) && (is_code(base, kSymbolCodes) || is_code(base, kCurrencyCodes) ||
                                    std::ranges::any_of(known, [&](const SymbolParts& p) { return p.base == base; }))) {
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == base && quote_matches(b, known[k].quote)) m.symbols.push_back(k);
      }
      // "pnl btc eth" on a view of both coins lists two of them, not a pair
      // the view lacks.
      const auto held = [&](std::string_view code) {
        return std::ranges::any_of(known, [&](const SymbolParts& p) { return p.base == code || p.core == code; });
      };
      if (!m.symbols.empty() || !held(base) || !held(b)) {
        m.words = 2;
        m.text = std::string(a) + " " + std::string(word(i + 1));
        return m;
      }
    }
  }
  // Two-word aliases ("binance coin").
  if (i + 1 < w.size() && a == "binance") {
    const std::string two = std::string(a) + " " + std::string(word(i + 1));
    const std::string_view base = alias_of(two);
    if (base != two) {
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == base) m.symbols.push_back(k);
      }
      m.words = 2;
      m.text = two;
      return m;
    }
  }
  m.words = 1;
  std::string_view base = alias_of(a);
  std::string_view whole = a;
  for (const auto& [nick, pair] : kPairNames) {
    if (nick == a) whole = pair;
  }
  const auto named = [&] {
    m.text = std::string(a);
    return m;
  };
  for (std::size_t k = 0; k < known.size(); ++k) {
    if (known[k].core == whole) m.symbols.push_back(k);
  }
  if (!m.symbols.empty() || whole != a) return named();
  if (!is_code(base, kCurrencyCodes)) {
    for (std::size_t k = 0; k < known.size(); ++k) {
      if (known[k].base == base && base.size() >= 2) m.symbols.push_back(k);
    }
  }
  if (!m.symbols.empty()) return named();
  if (base != a || is_code(a, kSymbolCodes)) return named();
  // A pair in one word ("ethusdt" for a view's "ETH"; "gbpusd", "adausdt"
  // that the view does not hold).
  if (a.size() >= 5 && a.size() <= 12 && std::ranges::all_of(a, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      })) {
    for (const std::string_view q : kQuoteCodes) {
      if (a.size() <= q.size() + 1 || !a.ends_with(q)) continue;
      const std::string_view b = a.substr(0, a.size() - q.size());
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == b && (known[k].quote.empty() || quote_matches(q, known[k].quote))) m.symbols.push_back(k);
      }
      if (!m.symbols.empty() || is_code(b, kSymbolCodes) || (is_code(b, kCurrencyCodes) && a.size() >= 6)) return named();
    }
  }
  return std::nullopt;
}

// Account names: the whole name, or a word of it that says which account
// ("il conto prop"). Words shared by every name, and generic ones, tell
// nothing apart and are not read.
constexpr auto kGenericNameWords = std::to_array<std::string_view>({
    "demo", "conto", "account", "main", "principale", "trading", "live", "real", "reale", "the", "and", "del",
    "della", "di", "con", "for", "my", "mio", "new", "old", "test", "personal", "personale"});
// A word of an account's name said in the other language ("the imported
// account" for "MT4 importato"): read only beside the noun of an account,
// where it can name nothing but the account.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNameTranslations{{
    {"importato", "imported"}, {"importata", "imported"}, {"imported", "importato"}, {"sfida", "challenge"},
    {"challenge", "sfida"}, {"copiato", "copied"}, {"copied", "copiato"}, {"copy", "copia"}}};
// Names of venues: a question naming one that no account's name holds is
// not answered for every account.
constexpr auto kVenueWords = std::to_array<std::string_view>({
    "binance", "bybit", "okx", "kraken", "kucoin", "bitget", "coinbase", "ftmo", "mt4", "mt5", "metatrader",
    "ctrader", "ibkr", "interactive brokers", "deribit", "bitmex", "bitfinex", "etoro", "pepperstone", "oanda",
    "topstep", "mexc", "gate", "htx", "huobi"});

}  // namespace

// The view's instruments that hold the currency a word names ("yen": every
// pair with the yen as its base or quote); none for a word of no currency.
std::vector<std::size_t> pairs_holding(std::string_view word, const std::vector<SymbolParts>& known) {
  std::vector<std::size_t> out;
  const std::string_view code = pair_code(word);
  if (code == word || !is_code(code, kCurrencyCodes)) return out;
  for (std::size_t k = 0; k < known.size(); ++k) {
    if (known[k].base == code || (!known[k].quote.empty() && quote_matches(code, known[k].quote))) out.push_back(k);
  }
  return out;
}

// The words that name an instrument whatever the view holds: common names
// and codes, which a slip may be made in as in any other word.
std::vector<std::string_view> instrument_words() {
  std::vector<std::string_view> out;
  for (const auto& [name, base] : kSymbolAliases) out.push_back(name);
  out.insert(out.end(), kSymbolCodes.begin(), kSymbolCodes.end());
  return out;
}

void Reading::read_names() {
  namespace ph = phrases;
  // Instruments and accounts named, and what an exclusion word leaves out
  // (`w`, the words, split when the question was normalised).
  // The view's names change rarely between questions: their readings are
  // kept per thread for the names last seen.
  thread_local std::vector<std::string> known_of;
  thread_local std::vector<SymbolParts> known_parts;
  if (known_of != names.symbols) {
    known_parts.clear();
    for (const std::string& sym : names.symbols) known_parts.push_back(symbol_parts(sym));
    known_of = names.symbols;
  }
  known = &known_parts;
  symbol_mentions.assign(w.size(), std::nullopt);
  // A reading depends on the word and the next one only: in a question of
  // many words, a pair seen before is read as it was.
  std::unordered_map<std::string_view, std::size_t> pair_read;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (word(k).size() < 3) continue;
    if (w.size() > kManyWords && k + 1 < w.size()) {
      const auto [at, fresh] = pair_read.try_emplace(std::string_view(words).substr(w[k].begin, w[k + 1].end - w[k].begin), k);
      if (!fresh) {
        symbol_mentions[k] = symbol_mentions[at->second];
        continue;
      }
    }
    symbol_mentions[k] = symbol_at(words, w, k, *known);
  }
  // A currency's name, by the table: the one pair that holds it, or the money.
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (symbol_mentions[k] || !word_in(word(k), kCurrencyForms)) continue;
    if (decide(Row::Currency, k) == Sense::Instrument) {
      SymbolMention m;
      m.symbols = pairs_holding(word(k), *known);
      m.words = 1;
      m.text = std::string(word(k));
      symbol_mentions[k] = std::move(m);
    }
  }
  // Accounts: the whole name as words, or a telling word of it.
  account_mentions.assign(w.size(), {});
  account_words.assign(w.size(), 0);
  thread_local std::vector<std::string> accounts_of;
  thread_local std::vector<std::string> account_texts;
  thread_local std::vector<std::vector<Span>> account_spans;
  // The words of the names said in the other language, and their account.
  thread_local std::vector<std::pair<std::string_view, std::size_t>> account_translations;
  if (accounts_of != names.accounts) {
    account_texts.clear();
    account_spans.clear();
    account_translations.clear();
    for (const std::string& a : names.accounts) {
      account_texts.push_back(vocabulary_text(" " + normalize_question(a) + " "));
      account_spans.push_back(words_of(account_texts.back()));
      for (const Span nw : account_spans.back()) {
        const std::string_view part = std::string_view(account_texts.back()).substr(nw.begin, nw.end - nw.begin);
        for (const auto& [said, other] : kNameTranslations) {
          if (said == part) account_translations.emplace_back(other, account_spans.size() - 1);
        }
      }
    }
    accounts_of = names.accounts;
  }
  for (const auto& [other, a] : account_translations) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (word(k) != other || std::ranges::find(account_mentions[k], a) != account_mentions[k].end()) continue;
      const bool beside_noun = (k + 1 < w.size() && word_in(word(k + 1), phrases::kAccountNouns)) ||
                               (k > 0 && word_in(word(k - 1), phrases::kAccountNouns));
      if (!beside_noun) continue;
      account_mentions[k].push_back(a);
      account_words[k] = std::max<std::size_t>(account_words[k], 1);
    }
  }
  for (std::size_t a = 0; a < names.accounts.size(); ++a) {
    const std::string& name = account_texts[a];
    const std::vector<Span>& name_words = account_spans[a];
    const std::string_view full = std::string_view(name).substr(1, name.size() >= 2 ? name.size() - 2 : 0);
    if (full.size() >= 3) {
      for (std::size_t pos = in_words.find(full); pos != std::string_view::npos; pos = in_words.find(full, pos + 1)) {
        const auto k = word_at(pos);
        if (k >= w.size()) continue;
        account_mentions[k].push_back(a);
        account_words[k] = std::max<std::size_t>(account_words[k], name_words.size());
      }
    }
    for (const Span nw : name_words) {
      const std::string_view part = std::string_view(name).substr(nw.begin, nw.end - nw.begin);
      if (part.size() < 3 || is_code(part, kGenericNameWords)) continue;
      for (std::size_t k = 0; k < w.size(); ++k) {
        if (word(k) == part && std::ranges::find(account_mentions[k], a) == account_mentions[k].end()) {
          account_mentions[k].push_back(a);
          account_words[k] = std::max<std::size_t>(account_words[k], 1);
        }
      }
    }
  }
}

Step Reading::choose_names() {
  namespace ph = phrases;
  std::vector<std::size_t> chosen_symbols;
  std::vector<std::size_t> chosen_accounts;
  // A market word that is also an account's ("crypto") is the market in a
  // ranking by market: "quale mercato rende di più, crypto o forex".
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (!account_mentions[k].empty() && word_in(word(k), kMarketForms) && decide(Row::Market, k) == Sense::Market) {
      account_mentions[k].clear();
    }
  }
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (negated[k]) continue;
    if (symbol_mentions[k]) {
      if (symbol_mentions[k]->symbols.empty()) {
        return refusal("nessuno strumento delle tue operazioni corrisponde a " + quoted(symbol_mentions[k]->text));
      }
      for (const std::size_t s : symbol_mentions[k]->symbols) chosen_symbols.push_back(s);
      use_words(k, symbol_mentions[k]->words);
    }
    for (const std::size_t a : account_mentions[k]) chosen_accounts.push_back(a);
    if (!account_mentions[k].empty()) use_words(k, account_words[k]);
  }
  for (const std::string_view venue : kVenueWords) {
    const std::size_t pos = in_words.find(venue);
    if (pos == std::string_view::npos) continue;
    const auto k = word_at(pos);
    if (k < w.size() && account_mentions[k].empty()) {
      return refusal("nessun conto della vista corrisponde a " + quoted(venue));
    }
  }
  // An instrument or account left out and another asked for ("pnl senza
  // US30 e gold" with the list cut short): the exclusion would set nothing
  // the plan shows, so neither is taken over the other. Leaving out part of
  // what was asked ("pnl su btc ed eth senza eth") narrows it.
  const auto asked_and_left_out = [&](bool accounts) -> Step {
    std::string asked, left_out;
    for (std::size_t k = 0; k < w.size(); ++k) {
      const bool named = accounts ? !account_mentions[k].empty() : symbol_mentions[k].has_value();
      if (!named) continue;
      const std::string text = accounts ? std::string(word(k)) : symbol_mentions[k]->text;
      std::string& into = negated[k] ? left_out : asked;
      if (into.empty()) into = text;
    }
    return refusal("non so ancora chiedere " + quoted(asked) + " ed escludere " + quoted(left_out) + " insieme");
  };
  if (!excluded_symbols.empty() && !chosen_symbols.empty() &&
      std::ranges::any_of(excluded_symbols, [&](std::size_t x) { return std::ranges::find(chosen_symbols, x) == chosen_symbols.end(); })) {
    return asked_and_left_out(false);
  }
  if (!excluded_accounts.empty() && !chosen_accounts.empty() &&
      std::ranges::any_of(excluded_accounts, [&](std::size_t x) {
        return std::ranges::none_of(chosen_accounts, [&](std::size_t a) { return names.accounts[a] == names.accounts[x]; });
      })) {
    return asked_and_left_out(true);
  }
  if (!excluded_symbols.empty()) {
    if (chosen_symbols.empty()) {
      for (std::size_t s = 0; s < known->size(); ++s) chosen_symbols.push_back(s);
    }
    std::erase_if(chosen_symbols, [&](std::size_t s) { return std::ranges::find(excluded_symbols, s) != excluded_symbols.end(); });
    if (chosen_symbols.empty()) return refusal("escludendo quegli strumenti non ne resta nessuno nella vista");
  }
  if (!excluded_accounts.empty()) {
    if (chosen_accounts.empty()) {
      for (std::size_t a = 0; a < names.accounts.size(); ++a) chosen_accounts.push_back(a);
    }
    std::erase_if(chosen_accounts, [&](std::size_t a) {
      return std::ranges::any_of(excluded_accounts, [&](std::size_t x) { return names.accounts[x] == names.accounts[a]; });
    });
    if (chosen_accounts.empty()) return refusal("escludendo quei conti non ne resta nessuno nella vista");
  }
  for (const std::size_t s : chosen_symbols) plan.symbols.push_back(names.symbols[s]);
  for (const std::size_t a : chosen_accounts) plan.accounts.push_back(names.accounts[a]);
  plan.symbols = sorted_unique(std::move(plan.symbols));
  plan.accounts = sorted_unique(std::move(plan.accounts));
  return std::nullopt;
}

}  // namespace kavro::intel::reading
