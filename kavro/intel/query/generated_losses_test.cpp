// Generated wordings of two classes: a ranking of a loss, which goes by the
// loss's size ("la perdita media più alta" is the largest loss, "the
// smallest average loss" the smallest, the worst the largest), by symbol,
// strategy and account, and the losing trades listed largest first (the
// smallest no list holds); and the money an account holds (its cash, balance,
// saldo, equity or money), which no plan holds and is refused naming the
// word on a view of one account and of two, while the account's result
// said with the same words is still answered.
// Each class has its negative cases, split in two halves by a fixed hash.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/class_reading.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Slot;
using testing::Wording;
using testing::add;

constexpr std::uint64_t kSeed = 12601;
const core::NaiveDate kToday{2026, 12, 15};

const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"this year", "p=this_year", 'e'}};


// ===================== a loss ranked by its size =====================
std::vector<Wording> loss_ranking_words() {
  std::vector<Wording> out;
  const Slot it_group = {{"quale simbolo ha", "g=symbol"},   {"simbolo con", "g=symbol"},
                         {"quale strumento ha", "g=symbol"}, {"strumento con", "g=symbol"},
                         {"quale strategia ha", "g=strategy"}, {"strategia con", "g=strategy"},
                         {"quale conto ha", "g=account"},    {"conto con", "g=account"}};
  const Slot it_figure = {{"la perdita media", "ranking m=avg_loss"}, {"perdita media", "ranking m=avg_loss"}};
  const Slot it_order = {{"piu alta", "o=desc"},   {"più grande", "o=desc"}, {"maggiore", "o=desc"},
                         {"peggiore", "o=desc"},   {"più bassa", "o=asc"},   {"minore", "o=asc"},
                         {"migliore", "o=asc"},
                         // No word of the vocabulary: refused by name.
                         {"più piccola", "refuse piccola"}};
  add(out, testing::compose({it_group, it_figure, it_order, kPeriods, {{"", "", 'i'}}}));
  // "minima" ranks only a group named by its question word: after a noun
  // alone it is no superlative the groups are found by, and is refused.
  const Slot it_least = {{"quale simbolo ha la perdita media minima", "ranking m=avg_loss g=symbol o=asc"},
                         {"quale strategia ha la perdita media minima", "ranking m=avg_loss g=strategy o=asc"},
                         {"simbolo con la perdita media minima", "refuse minima"}};
  add(out, testing::compose({it_least, kPeriods, {{"", "", 'i'}}}));
  const Slot en_group = {{"which symbol has the", "g=symbol"},   {"symbol with the", "g=symbol"},
                         {"which strategy has the", "g=strategy"}, {"strategy with the", "g=strategy"},
                         {"which account has the", "g=account"},  {"account with the", "g=account"}};
  const Slot en_order = {{"highest", "o=desc"}, {"biggest", "o=desc"},  {"largest", "o=desc"}, {"worst", "o=desc"},
                         {"lowest", "o=asc"},   {"smallest", "o=asc"}, {"least", "o=asc"},   {"best", "o=asc"}};
  const Slot en_figure = {{"average loss", "ranking m=avg_loss"}, {"avg loss", "ranking m=avg_loss"},
                          {"average losing trade", "ranking m=avg_loss"}};
  add(out, testing::compose({en_group, en_order, en_figure, kPeriods, {{"", "", 'e'}}}));
  // The figure first, then the groups and the order, or the order as a span.
  const Slot it_by = {{"perdita media per simbolo", "ranking m=avg_loss g=symbol"},
                      {"perdita media per strategia", "ranking m=avg_loss g=strategy"},
                      {"perdita media per conto", "ranking m=avg_loss g=account"}};
  const Slot it_span = {{"dalla piu alta alla piu bassa", "o=desc"}, {"dalla piu bassa alla piu alta", "o=asc"},
                        {"dalla peggiore alla migliore", "o=desc"}};
  add(out, testing::compose({it_by, it_span, kPeriods, {{"", "", 'i'}}}));
  const Slot en_by = {{"average loss by symbol", "ranking m=avg_loss g=symbol"},
                      {"average loss by strategy", "ranking m=avg_loss g=strategy"},
                      {"average loss by account", "ranking m=avg_loss g=account"}};
  const Slot en_span = {{"from largest to smallest", "o=desc"}, {"from smallest to largest", "o=asc"},
                        {"from worst to best", "o=desc"}, {"largest first", "o=desc"}};
  add(out, testing::compose({en_by, en_span, kPeriods, {{"", "", 'e'}}}));
  // The drawdown, ranked by its size too: the worst is the deepest.
  const Slot dd = {{"quale simbolo ha il drawdown peggiore", "ranking m=max_drawdown g=symbol o=desc", 'i'},
                   {"strumento con il drawdown piu alto", "ranking m=max_drawdown g=symbol o=desc", 'i'},
                   {"quale conto ha il drawdown minore", "ranking m=max_drawdown g=account o=asc", 'i'},
                   {"which account has the worst drawdown", "ranking m=max_drawdown g=account o=desc", 'e'},
                   {"which symbol has the smallest drawdown", "ranking m=max_drawdown g=symbol o=asc", 'e'},
                   {"which symbol has the best drawdown", "ranking m=max_drawdown g=symbol o=asc", 'e'}};
  add(out, testing::compose({dd, kPeriods}));
  // A result said as a loss keeps its sign: the largest loss is the lowest
  // result, the smallest loss the highest.
  const Slot result = {{"quale simbolo ha la perdita piu grande", "ranking m=net_pnl g=symbol o=asc", 'i'},
                       {"quale strategia mi fa perdere di piu", "ranking m=net_pnl g=strategy o=asc", 'i'},
                       {"quale conto mi fa perdere di meno", "ranking m=net_pnl g=account o=desc", 'i'},
                       {"which symbol has the largest loss", "ranking m=net_pnl g=symbol o=asc", 'e'},
                       {"which symbol has the smallest loss", "ranking m=net_pnl g=symbol o=desc", 'e'},
                       {"which strategy loses the least", "ranking m=net_pnl g=strategy o=desc", 'e'},
                       {"which account loses the most", "ranking m=net_pnl g=account o=asc", 'e'}};
  add(out, testing::compose({result, kPeriods}));
  // Single losing trades: the largest are listed, the smallest no list holds.
  const Slot it_list = {{"la mia perdita piu grande", "top m=net_pnl o=asc l=1"}, {"le mie perdite maggiori", "top m=net_pnl o=asc"},
                        {"le 3 perdite piu grandi", "top m=net_pnl o=asc l=3"},   {"la mia perdita piu bassa", "refuse piu bassa"},
                        {"le 3 perdite minori", "refuse minori"},       {"i trade dove ho perso di meno", "refuse meno"}};
  add(out, testing::compose({it_list, kPeriods, {{"", "", 'i'}}}));
  const Slot en_list = {{"my biggest loss", "top m=net_pnl o=asc l=1"},        {"my 3 largest losses", "top m=net_pnl o=asc l=3"},
                        {"my worst losing trades", "top m=net_pnl o=asc"},     {"my smallest loss", "refuse smallest"},
                        {"the 3 smallest losses", "refuse smallest"}, {"the trades where i lost the least", "refuse least"}};
  add(out, testing::compose({en_list, kPeriods, {{"", "", 'e'}}}));
  // The average win is no loss: its highest is its largest.
  const Slot win = {{"quale simbolo ha la vincita media piu alta", "ranking m=avg_win g=symbol o=desc", 'i'},
                    {"which symbol has the worst average win", "ranking m=avg_win g=symbol o=asc", 'e'},
                    {"which strategy has the lowest average win", "ranking m=avg_win g=strategy o=asc", 'e'}};
  add(out, testing::compose({win}));
  return out;
}

// ===================== the money an account holds =====================
std::vector<Wording> balance_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quanti soldi ho", "refuse soldi"},          {"quanti soldi ci sono", "refuse soldi"},
                       {"quanto cash ho", "refuse cash"},            {"quanti soldi restano", "refuse"},
                       {"qual e il saldo", "refuse saldo"},          {"a quanto ammonta il saldo", "refuse saldo"},
                       {"quanta equity ho", "refuse equity"},        {"dimmi il saldo", "refuse saldo"},
                       {"i soldi", "refuse soldi"}};
  const Slot it_where = {{"sul conto", ""}, {"sul mio conto", ""}, {"nel conto", ""}, {"", ""}};
  add(out, testing::compose({it_ask, it_where, {{"", "", 'i'}, {"oggi", "", 'i'}}}));
  const Slot en_ask = {{"how much cash is", "refuse cash"},      {"how much money is", "refuse money"},
                       {"how much money do i have", "refuse money"}, {"how much cash have i got", "refuse cash"},
                       {"what is the balance", "refuse balance"}, {"show me the cash", "refuse cash"},
                       {"what's the equity", "refuse equity"},    {"the money", "refuse money"}};
  const Slot en_where = {{"in my account", ""}, {"on the account", ""}, {"on my account", ""}, {"", ""}};
  add(out, testing::compose({en_ask, en_where, {{"", "", 'e'}, {"today", "", 'e'}}}));
  // Which account holds the most is a balance too.
  const Slot most = {{"quale conto ha piu soldi", "refuse soldi", 'i'},
                     {"quale conto ha il saldo piu alto", "refuse saldo", 'i'},
                     {"which account has the most money", "refuse money", 'e'},
                     {"which account has the most cash", "refuse cash", 'e'},
                     {"which account has the highest balance", "refuse balance", 'e'}};
  add(out, testing::compose({most}));
  // The money made or lost is the result.
  const Slot made = {{"quanti soldi ho fatto", "metric m=net_pnl", 'i'},
                     {"quanti soldi ho perso", "metric m=net_pnl", 'i'},
                     {"quanti soldi ho guadagnato", "metric m=net_pnl", 'i'},
                     {"how much money did i make", "metric m=net_pnl", 'e'},
                     {"how much cash did i make", "metric m=net_pnl", 'e'},
                     {"how much money have i lost", "metric m=net_pnl", 'e'},
                     {"which symbol makes the most money", "ranking m=net_pnl g=symbol o=desc", 'e'},
                     {"dove perdo piu soldi", "ranking m=net_pnl g=symbol o=asc", 'i'}};
  add(out, testing::compose({made, kPeriods}));
  return out;
}

// The account's own result on the one account of a statement, said of the
// account: answered, while its money is refused.
std::vector<Wording> own_account_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quanto ho guadagnato", "metric m=net_pnl"}, {"quanto ho perso", "metric m=net_pnl"},
                       {"quanti soldi ho fatto", "metric m=net_pnl"}, {"pnl", "metric m=net_pnl"},
                       {"quanti soldi ho", "refuse soldi"},          {"quanto cash ho", "refuse cash"},
                       {"qual e il saldo", "refuse saldo"}};
  const Slot it_where = {{"su questo conto", ""}, {"sul conto", ""}, {"sul mio conto", ""}};
  add(out, testing::compose({it_ask, it_where, kPeriods, {{"", "", 'i'}}}));
  const Slot en_ask = {{"what's my pnl", "metric m=net_pnl"},           {"how much did i make", "metric m=net_pnl"},
                       {"how much money did i make", "metric m=net_pnl"}, {"how much did i lose", "metric m=net_pnl"},
                       {"how much cash is", "refuse cash"},             {"how much money do i have", "refuse money"},
                       {"what's the balance", "refuse balance"}};
  const Slot en_where = {{"on the account", ""}, {"on my account", ""}, {"on this account", ""}, {"in my account", ""}};
  add(out, testing::compose({en_ask, en_where, kPeriods, {{"", "", 'e'}}}));
  return out;
}

// The result of a named account of two, said with the same words: answered.
std::vector<Wording> named_account_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quanto ho guadagnato", "metric m=net_pnl"}, {"quanti soldi ho fatto", "metric m=net_pnl"},
                       {"quanti soldi ho", "refuse soldi"}};
  const Slot it_where = {{"sul conto crypto", "a=C"}, {"sul conto prop", "a=P"}};
  add(out, testing::compose({it_ask, it_where, kPeriods, {{"", "", 'i'}}}));
  const Slot en_ask = {{"how much money did i make", "metric m=net_pnl"}, {"what's my pnl", "metric m=net_pnl"},
                       {"how much cash is", "refuse cash"}};
  const Slot en_where = {{"on the crypto account", "a=C"}, {"on the prop account", "a=P"}};
  add(out, testing::compose({en_ask, en_where, kPeriods, {{"", "", 'e'}}}));
  return out;
}

}  // namespace

TEST(GeneratedLosses, ALossRanksByItsSize) {
  testing::expect_class("loss rankings", testing::and_slips(loss_ranking_words(), 3), kSeed, kToday);
  testing::expect_class("loss rankings, one statement", loss_ranking_words(), kSeed, kToday, testing::statement_names());
}

TEST(GeneratedLosses, TheMoneyAnAccountHoldsIsRefusedByItsWord) {
  testing::expect_class("balance, two accounts", testing::and_slips(balance_words(), 5), kSeed, kToday);
  testing::expect_class("balance, one account", testing::and_slips(balance_words(), 7), kSeed, kToday, testing::statement_names());
  testing::expect_class("the one account's result", testing::and_slips(own_account_words(), 9), kSeed, kToday,
                        testing::statement_names());
  testing::expect_class("a named account's result", testing::and_slips(named_account_words(), 11), kSeed, kToday);
}

}  // namespace kavro::intel
