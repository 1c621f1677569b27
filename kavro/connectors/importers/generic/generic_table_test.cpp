/*
 * Follows a broker's table from its headings to finished records: headings are normalized and
 * matched to fields, a mapping comes from a preset or from synonyms, cells are read as numbers and
 * times, and a file becomes executions, rejected rows and notes. The small tests pin one step with
 * literal cases, while the import tests run the whole path on inline text or on stored fixtures.
 * Expected messages are compared as complete Italian texts, so rewording one in the importer means
 * changing it here too. The time reader is held against core::parse_timestamp, and the batched
 * import against the unbatched one.
 */
#include "kavro/connectors/importers/generic/generic_table.hpp"

#include <gtest/gtest.h>

#include "kavro/core/fingerprint.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kavro::connectors::importers::generic {
namespace {

using core::Decimal;

// Binary mode hands the importer the bytes as stored, line endings included. A file that cannot be
// opened gives an empty string here, so the failure shows up later, in the test's own assertions.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parse result is dereferenced unchecked, so `s` must be a literal that Decimal accepts.
Decimal dec(std::string_view s) { return *Decimal::parse(s); }

// The identity and values of records, for comparing two imports of one file.
std::vector<std::string> keys(const std::vector<db::Execution>& v) {
  // An absent fee is written "-", which keeps it apart from a fee of zero. Side, entry kind and
  // profit are not in the key; add a field here if two imports must also agree on it.
  std::vector<std::string> out;
  for (const auto& e : v) {
    out.push_back(e.external_id + "|" + e.instrument.symbol + "|" + std::to_string(e.time) + "|" + e.qty.to_string() +
                  "|" + e.price.to_string() + "|" + (e.fee ? e.fee->to_string() : "-"));
  }
  return out;
}

// Fields not set here keep the defaults of ImportOptions, so the mapping is guessed unless a test
// supplies one.
ImportOptions options(std::string tz, bool day_first) {
  ImportOptions o;
  o.timezone = std::move(tz);
  o.day_first = day_first;
  return o;
}

TEST(NormalizeHeader, Forms) {
  // Case is folded, runs of spaces collapse, spaces around a slash go, a final point is dropped,
  // and underscore and hyphen become spaces. Accents are not treated alike: the à of "Quantità"
  // loses its accent, while ü and ñ are kept and merely put in lower case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Open Time (UTC)", "open time (utc)"}, {"Profit / Loss", "profit/loss"}, {"Qty.", "qty"},
      {"order_id", "order id"},               {"Quantità", "quantita"},         {"Trade-#", "trade #"},
      {"  Müller  Ñ ", "müller ñ"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_header(in), want) << in;
}

TEST(GuessMapping, HeaderSynonyms) {
  {
    // With separate date and clock columns the date column takes "time" and the clock column
    // "time_of_day". A heading "Time" therefore cannot be mapped without looking at its
    // neighbours.
    const auto g = guess_mapping_from_headers({"Date", "Time", "Symbol", "Side", "Qty", "Price"});
    EXPECT_EQ(g.mapping.get("time"), "Date");
    EXPECT_EQ(g.mapping.get("time_of_day"), "Time");
    EXPECT_FALSE(g.rows_are_round_trips);
  }
  {
    const auto g = guess_mapping_from_headers({"Data", "Ora", "Simbolo", "Tipo", "Volume", "Prezzo"});
    EXPECT_EQ(g.mapping.get("time"), "Data");
    EXPECT_EQ(g.mapping.get("time_of_day"), "Ora");
    EXPECT_EQ(g.mapping.get("symbol"), "Simbolo");
    EXPECT_EQ(g.mapping.get("side"), "Tipo");
    EXPECT_EQ(g.mapping.get("qty"), "Volume");
    EXPECT_EQ(g.mapping.get("price"), "Prezzo");
  }
  {
    // A currency in parentheses does not stop "Commission (USD)" from being the fee, and "Fee
    // Currency" must go to fee_asset rather than fee. The combined heading "Symbol / Pair" is not
    // taken as a symbol.
    const auto g = guess_mapping_from_headers({"Commission (USD)", "Fee Currency", "Symbol / Pair", "Price EUR", "Fee EUR"});
    EXPECT_EQ(g.mapping.get("fee_asset"), "Fee Currency");
    EXPECT_EQ(g.mapping.get("fee"), "Commission (USD)");
    EXPECT_FALSE(g.mapping.has("symbol"));
    EXPECT_EQ(g.mapping.get("price"), "Price EUR");
  }
  {
    // Standing alone, "Fee EUR" is still not a fee. This shows that "Commission (USD)" did not win
    // above merely by coming first.
    const auto g = guess_mapping_from_headers({"Fee EUR"});
    EXPECT_FALSE(g.mapping.has("fee"));
  }
  {
    // Paired opening and closing columns make a row a whole trade. The opening side then fills the
    // plain "time" field, and the closing price gets a field of its own.
    const auto g =
        guess_mapping_from_headers({"Open Time", "Close Time", "Open Price", "Close Price", "Symbol", "Type", "Volume"});
    EXPECT_TRUE(g.rows_are_round_trips);
    EXPECT_EQ(g.mapping.get("time"), "Open Time");
    EXPECT_EQ(g.mapping.get("close_price"), "Close Price");
  }
}

TEST(GuessMapping, PresetsAndFeeSign) {
  // Builds a table whose last column holds the given fees and whose other cells are the filler
  // "x". The fee heading must therefore come last in `headers`, which may not be empty. Row
  // numbers start at 2 because the heading row is row 1.
  auto table = [](std::vector<std::string> headers, std::vector<std::string> fees) {
    ImportTable t;
    t.headers = std::move(headers);
    std::uint64_t n = 2;
    for (auto& f : fees) {
      std::vector<std::string> cells(t.headers.size(), "x");
      cells.back() = f;
      t.add_row(n++, cells);
    }
    return t;
  };
  const std::vector<std::string> ctrader = {"ID", "Order ID", "Symbol", "Opening direction", "Opening time",
                                            "Closing time", "Entry price", "Closing price", "Closing quantity",
                                            "Swap", "Gross", "Commissions"};
  auto g = guess_mapping(table(ctrader, {"-1.5", "0", "-2"}));
  EXPECT_EQ(g.preset, "ctrader-history");
  EXPECT_TRUE(g.rows_are_round_trips);
  EXPECT_EQ(g.mapping.get("fee"), "Commissions");
  // The zero fee speaks for neither sign, so the two negative values decide.
  EXPECT_TRUE(g.mapping.fees_negative);
  // One negative and one positive value are not enough to read negative fees as costs.
  EXPECT_FALSE(guess_mapping(table(ctrader, {"-1.5", "2"})).mapping.fees_negative);
  // One rebate among negative commissions: costs are still written negative.
  EXPECT_TRUE(guess_mapping(table(ctrader, {"-1.5", "-2", "0.35", "-1"})).mapping.fees_negative);
  EXPECT_FALSE(guess_mapping(table(ctrader, {"1.5", "2", "-0.35"})).mapping.fees_negative);
  // Zero, blank and placeholder cells say nothing about the sign, so the flag stays false.
  EXPECT_FALSE(guess_mapping(table(ctrader, {"0", "", "n/a"})).mapping.fees_negative);

  const std::vector<std::string> nt8 = {"Instrument", "Action", "Quantity", "Price", "Time",
                                        "ID",         "E/X",    "Position", "Order ID", "Commission"};
  g = guess_mapping(table(nt8, {"1"}));
  EXPECT_EQ(g.preset, "ninjatrader8-executions");
  EXPECT_FALSE(g.rows_are_round_trips);
  // "Buy to cover" closes a short position but is still a purchase, so the preset lists it among
  // the buy values. Whether an execution opens or closes is read from the separate E/X column.
  EXPECT_EQ(g.mapping.buy_values, (std::vector<std::string>{"buy", "buy to cover", "buytocover"}));
  EXPECT_EQ(g.mapping.get("entry"), "E/X");

  // No preset fits: the header synonyms decide, and no preset is named.
  g = guess_mapping(table({"Date", "Symbol", "Side", "Qty", "Price", "Fee"}, {"-1"}));
  EXPECT_FALSE(g.preset.has_value());
  EXPECT_TRUE(g.mapping.fees_negative);
}

TEST(ParseTableNumber, Cases) {
  struct Case {
    std::string_view text;
    bool comma;
    std::optional<std::string_view> want;  // nullopt: none; "err": error
  };
  // `comma` says which sign is the decimal separator; the other one groups thousands. So "12,5"
  // without decimal comma reads as 125, and "12.345" with it reads as 12345. Placeholders such as
  // "n/a" and "-" mean no value, which is a different outcome from unreadable text such as "abc".
  const Case cases[] = {
      {"(1,234.50)", false, "-1234.5"}, {"1.234,50", true, "1234.5"}, {"12,5", false, "125"},
      {"n/a", false, std::nullopt},     {"NA", false, std::nullopt},  {"-", false, std::nullopt},
      {"--", false, std::nullopt},      {"$ -4.04", false, "-4.04"},  {"abc", false, "err"},
      {"1.2.3", false, "err"},
      // Grouped thousands in either style.
      {"-1.000.000,5", true, "-1000000.5"}, {"1,987.25", false, "1987.25"}, {"12.345", true, "12345"},
      {"1.2,3,4", true, "err"},
      // Parentheses after a currency sign, the Unicode minus sign.
      {"$(135.00)", false, "-135"},     {"\xE2\x82\xAC (12,50)", true, "-12.5"}, {"(12,50) \xE2\x82\xAC", true, "-12.5"},
      {"\xE2\x88\x92" "0.12", false, "-0.12"}, {"USD \xE2\x88\x92" "1,250.00", false, "-1250"},
      // Scientific notation, with either decimal separator; out of range is an error.
      {"2.5E-05", false, "0.000025"},   {"3.1e-5", false, "0.000031"},  {"1e7", false, "10000000"},
      {"2,5E+03", true, "2500"},        {"-1.5e2", false, "-150"},     {"2.5E\xE2\x88\x92" "05", false, "0.000025"},
      {"1e30", false, "err"},           {"1e5 3", false, "err"},       {"1e5-", false, "err"},
      // Letters that do not start an exponent are dropped as before.
      {"1.5 EUR", false, "1.5"},        {"1.5EUR", false, "1.5"},      {"E 12", false, "12"},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one fails on unreadable text, and the inner one is
    // empty when the cell holds no value.
    const auto r = parse_table_number(c.text, c.comma);
    // This must be tested first. "err" is also a present `want`, so it would otherwise reach the
    // last branch and be passed to dec(), which cannot parse it.
    if (c.want == "err") {
      EXPECT_FALSE(r.has_value()) << c.text;
    } else if (!c.want) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_FALSE(r->has_value()) << c.text;
    } else {
      // Both layers must hold a value before the double dereference below. A failed ASSERT leaves
      // the test, so the cases after it are not run.
      ASSERT_TRUE(r.has_value() && r->has_value()) << c.text;
      EXPECT_EQ(**r, dec(*c.want)) << c.text;
    }
  }
}

TEST(ParseCellTime, ReadsAsTheGeneralReader) {
  // The texts mix the fixed forms, dates and clock times that do not exist, hours a zone skips or
  // repeats, and near misses. No result is written down: the general reader supplies the expected
  // value or error for each, so a form added to parse_cell_time needs a text here.
  const char* const texts[] = {
      "2024-03-05 14:30:00", "2024-03-05T14:30:00", "2024.03.05 14:30:00", "2024/03/05 14:30:00",
      "05/03/2024 14:30:00", "05.03.2024 14:30:00", "05-03-2024 14:30:00", "03/05/2024 14:30:00",
      "12/31/2024 23:59:59", "31/12/2024 23:59:59", "29/02/2024 12:00:00", "29/02/2023 12:00:00",
      "2024-02-30 10:00:00", "2024-13-01 10:00:00", "2024-03-05 24:00:00", "2024-03-05 10:60:00",
      // Rome's clocks skip 02:00-03:00 on 31 March 2024 and repeat 02:00-03:00 on 27 October.
      "2024-03-31 02:30:00", "31/03/2024 02:30:00", "2024-10-27 02:30:00", "27.10.2024 02:30:00",
      // Near misses of the fixed forms, left to the general reader.
      "2024-03-05 14:30", "2024-03-05 14:30:00.250", "5/3/2024 14:30:00", "2024-03-05  14:30:00",
      "2024.03.05T14:30:00", "2024-03/05 14:30:00", "05/03-2024 14:30:00", "0000-01-01 00:00:00",
      "2024-03-05 14:30:0x", "x5/03/2024 14:30:00", "2024-03-05+14:30:00", "1709645400"};
  for (const char* zone_name : {"UTC", "Europe/Rome"}) {
    const auto zone = core::TimeZone::from_name(zone_name);
    ASSERT_TRUE(zone.has_value());
    // The flag changes what a text means: 05/03/2024 is 5 March with the day first and 3 May with
    // the month first. Both readings have to agree with the general reader.
    for (const bool day_first : {false, true}) {
      for (const char* text : texts) {
        const auto want = core::parse_timestamp(text, *zone, day_first);
        const auto got = parse_cell_time(text, *zone, day_first);
        // Agreement on success is asserted first because the branches below dereference `got` or
        // take its error according to `want` alone.
        ASSERT_EQ(got.has_value(), want.has_value()) << text << " " << zone_name << " " << day_first;
        if (want) {
          EXPECT_EQ(*got, *want) << text << " " << zone_name << " " << day_first;
        } else {
          // The error text has to match as well, so a user sees the same message whichever reader
          // refused the cell.
          EXPECT_EQ(got.error().display(), want.error().display()) << text;
        }
      }
    }
  }
}

TEST(ImportGenericTable, NinjaTraderTradesPresetRoundTrips) {
  const ImportFile file{"trades.csv", fixture("nt8_trades.csv")};
  auto r = import_generic_table(file, options("America/New_York", false));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->importer, "generic-table");
  EXPECT_EQ(r->rows_total, 7U);
  ASSERT_EQ(r->notes.size(), 1U);
  // The preset is named in the note, which tells this path apart from a mapping guessed from
  // synonyms. The semicolon file below gets the other wording.
  EXPECT_EQ(r->notes[0], "Mappatura automatica dal preset 'ninjatrader8-trades': verifica l'anteprima.");
  const std::vector<RejectedRow> rejected = {
      {3, "Chiusura precedente all'apertura"},
      {4, "Direzione non riconosciuta: 'Flat' (valori attesi: buy/sell, long/short, acquisto/vendita)"},
      {5, "Quantità pari a zero"},
      {6, "Prezzo non valido: 'abc'"},
  };
  EXPECT_EQ(r->rejected, rejected);
  // Seven rows less four rejected leave three trades, and each trade gives an entry and an exit,
  // hence six executions. A rejected row leaves neither half behind.
  ASSERT_EQ(r->executions.size(), 6U);
  const auto& in = r->executions[0];
  const auto& out = r->executions[1];
  EXPECT_EQ(in.external_id, "1:in");
  EXPECT_EQ(out.external_id, "1:out");
  // The position id is the trade's own id without the ":in" or ":out" suffix, which ties the two
  // halves together.
  EXPECT_EQ(in.position_external_id, "1");
  EXPECT_EQ(in.side, core::Side::Buy);
  EXPECT_EQ(out.side, core::Side::Sell);
  EXPECT_EQ(in.entry, core::EntryKind::In);
  EXPECT_EQ(out.entry, core::EntryKind::Out);
  // The trade's whole commission is put on the exit and the entry gets an explicit zero, so adding
  // up both halves counts it once.
  EXPECT_EQ(in.fee, Decimal::from_i64(0));
  EXPECT_EQ(out.fee, dec("4.04"));
  EXPECT_EQ(out.realized_pnl, dec("500"));
  EXPECT_EQ(in.price, dec("5000.25"));
  EXPECT_EQ(out.price, dec("5010.25"));
  // 9:30 AM New York in March (EST, UTC-5) is 14:30 UTC.
  EXPECT_EQ(in.time, 1709303400000);
  EXPECT_EQ(out.time - in.time, 30 * 60 * 1000);
  EXPECT_EQ(in.stream, "import");
  EXPECT_EQ(in.source, core::SourceKind::FileImport);
  EXPECT_EQ(in.quality, core::DataQuality::Complete);
  // Equal open and close times are accepted; a bracketed profit is negative.
  EXPECT_EQ(r->executions[2].time, r->executions[3].time);
  EXPECT_EQ(r->executions[5].realized_pnl, dec("-300"));
  std::vector<std::string> symbols;
  for (const auto& i : r->instruments) symbols.push_back(i.symbol);
  // Sorted because this test checks which instruments are found, not their order. The large table
  // test checks the order of first appearance.
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"ES 03-24", "NQ 03-24"}));
}

TEST(ImportGenericTable, LocalTimeTheClocksSkippedIsNamedAsSuch) {
  // Rome moved from 02:00 to 03:00 on 31 March 2024; 02:30 never happened
  // there, 31 February never happens anywhere.
  const ImportFile file{"conto.csv",
                        "Data;Ora;Simbolo;Tipo;Volume;Prezzo\n"
                        "31/03/2024;02:30:00;ENI;Acquisto;10;14,40\n"
                        "31/03/2024;03:30:00;ENI;Vendita;10;14,50\n"
                        "31/02/2024;09:00:00;ENI;Acquisto;10;14,40\n"};
  // The headings are matched by their Italian synonyms, and the date and clock cells are joined
  // with a space before reading, as the quoted texts below show.
  auto r = import_generic_table(file, options("Europe/Rome", true));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const std::vector<RejectedRow> rejected = {
      {2, "Data/ora inesistente nel fuso orario Europe/Rome: '31/03/2024 02:30:00' cade nel salto dell'ora legale"},
      {4, "Data/ora non riconosciuta: '31/02/2024 09:00:00'"},
  };
  EXPECT_EQ(r->rejected, rejected);
  // Without closing columns a row gives one execution, so the single valid row leaves exactly one.
  ASSERT_EQ(r->executions.size(), 1U);
  // 03:30 CEST (UTC+2) is 01:30 UTC.
  EXPECT_EQ(r->executions[0].time, 1711848600000);
}

TEST(ImportGenericTable, ItalianSemicolonFileWithDecimalCommas) {
  const ImportFile file{"conto.csv", fixture("conto_it.csv")};
  auto r = import_generic_table(file, options("Europe/Rome", true));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->rows_total, 7U);
  const std::vector<std::string> notes = {
      "Mappatura delle colonne indovinata dalle intestazioni: verifica l'anteprima.",
      "Numeri interpretati con la virgola come separatore decimale."};
  EXPECT_EQ(r->notes, notes);
  const std::vector<RejectedRow> rejected = {
      {6, "Simbolo mancante"},
      {7, "Direzione non riconosciuta: 'Tieni' (valori attesi: buy/sell, long/short, acquisto/vendita)"},
      {8, "Data/ora non riconosciuta: '31/02/2024 09:00:00'"},
  };
  EXPECT_EQ(r->rejected, rejected);
  // Seven rows less three rejected leave four executions, one for each remaining row.
  ASSERT_EQ(r->executions.size(), 4U);
  const auto& a = r->executions[0];
  const auto& b = r->executions[1];
  // Two identical rows without an id column: the second gets "#2".
  EXPECT_EQ(a.external_id.size(), 32U);
  // The suffix keeps equal rows apart: two identical fills are two records, not a duplicate to be
  // dropped.
  EXPECT_EQ(b.external_id, a.external_id + "#2");
  // Every fee is negative, so they are read as charges.
  EXPECT_EQ(a.fee, dec("2.5"));
  EXPECT_EQ(a.price, dec("14.25"));
  EXPECT_EQ(a.side, core::Side::Buy);
  EXPECT_EQ(r->executions[2].side, core::Side::Sell);
  // 14:30 in Rome (CET, UTC+1) on 5 March 2024.
  EXPECT_EQ(a.time, 1709645400000);
  // Date alone with an empty time-of-day cell: local midnight; a thousands point with decimal comma.
  EXPECT_EQ(r->executions[3].time, 1709679600000);
  EXPECT_EQ(r->executions[3].price, dec("1014.4"));
  // The fee is absent here, not zero. Code that sums fees has to handle both.
  EXPECT_FALSE(r->executions[3].fee.has_value());
  ASSERT_EQ(r->instruments.size(), 1U);
  EXPECT_EQ(r->instruments[0].symbol, "ENI");
  EXPECT_EQ(r->instruments[0].market, core::MarketType::Other);
}

TEST(ImportGenericTable, SameFileTwiceGivesSameRecords) {
  // The zone and date order need not suit both files: what counts is that two runs with the same
  // options agree, ids included.
  for (const char* name : {"conto_it.csv", "nt8_trades.csv"}) {
    const ImportFile file{"x.csv", fixture(name)};
    auto a = import_generic_table(file, options("Europe/Rome", true));
    auto b = import_generic_table(file, options("Europe/Rome", true));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(keys(a->executions), keys(b->executions)) << name;
  }
}

// A table large enough to be converted on several threads reads as row
// after row would: ids of repeated rows count up in row order across the
// whole file, rejected rows keep their numbers and order, batches come in
// row order and name each symbol once, where it first appears.
TEST(ImportGenericTable, LargeTableReadsInRowOrder) {
  constexpr int kDistinct = 7000;  // rows before the statement repeats itself
  constexpr int kRounds = 3;
  std::string csv = "Open time,Close time,Symbol,Side,Qty,Price,Close price\n";
  std::vector<std::uint32_t> want_rejected;
  std::uint32_t number = 1;  // the header row is row 1
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kDistinct; ++i) {
      ++number;
      // Day and minute together are unique for each `i` below 7000, so no two rows within a round
      // are equal and repeats come from the rounds alone. For i = 999 the row opens on 2 March at
      // 16:39:00 and, being backwards, closes on 1 March at 16:39:30.
      const int day = 1 + i / 1440;
      const int minute = i % 1440;
      // In the first round every 1000th row closes a day before it opens:
      // rejected after its id is made, so that id still counts.
      const bool backwards = round == 0 && i % 1000 == 999;
      char line[160];
      std::snprintf(line, sizeof line, "2024-03-%02d %02d:%02d:00,2024-03-%02d %02d:%02d:30,S%d,%s,%d,%d.5,%d.25\n",
                    day + 1, minute / 60, minute % 60, backwards ? day : day + 1, minute / 60, minute % 60, i % 50,
                    i % 3 == 0 ? "sell" : "buy", 1 + i % 9, 100 + i % 77, 101 + i % 77);
      csv += line;
      // `number` is raised before the row is written, so i = 0 is row 2 and i = 999 is row 1001.
      // Seven rows are expected to be rejected, the last being row 7001.
      if (backwards) want_rejected.push_back(number);
      if (i % 2500 == 0) csv += "\n";  // a blank line gives no row and takes no number
    }
  }
  ImportOptions o = options("UTC", false);
  // Set explicitly, so this test does not depend on the guess made from the headings.
  o.rows_are_round_trips = true;
  const ImportFile file{"big.csv", csv};

  std::vector<db::Execution> batched;
  std::vector<std::string> batch_symbols;
  std::size_t batches = 0;
  // The callback gets both vectors by non-const reference and may move records out of them, as it
  // does with the executions. Returning an empty expected reports success for the batch.
  auto r = import_generic_table_in_batches(
      file, o, [&](std::vector<core::Instrument>& instruments, std::vector<db::Execution>& executions) {
        ++batches;
        for (auto& i : instruments) batch_symbols.push_back(i.symbol);
        for (auto& e : executions) batched.push_back(std::move(e));
        return std::expected<void, ConnectorError>{};
      });
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto whole = import_generic_table(file, o);
  ASSERT_TRUE(whole.has_value());

  // Rejected rows are counted and blank lines are not: 3 × 7000 = 21000.
  EXPECT_EQ(r->rows_total, static_cast<std::uint32_t>(kDistinct * kRounds));
  std::vector<std::uint32_t> rejected_rows;
  for (const auto& x : r->rejected) rejected_rows.push_back(x.row);
  EXPECT_EQ(rejected_rows, want_rejected);
  for (const auto& x : r->rejected) EXPECT_EQ(x.reason, "Chiusura precedente all'apertura");
  EXPECT_EQ(whole->rejected, r->rejected);
  // Several batches must really occur, or the order checks below would say little about the joins
  // between them.
  EXPECT_GT(batches, 2U);

  // The same executions, in the same order, batched or not.
  const std::size_t first_round = kDistinct - want_rejected.size();
  // The first round keeps 7000 − 7 = 6993 trades and the two later rounds 7000 each, so 2 × (6993
  // + 14000) = 41986 executions.
  ASSERT_EQ(batched.size(), 2 * (first_round + (kRounds - 1) * std::size_t{kDistinct}));
  EXPECT_EQ(keys(batched), keys(whole->executions));
  // Round k of the statement repeats the first: its ids end "#k+1", also
  // where the first round's row was rejected.
  for (std::size_t pair = 0; pair < batched.size() / 2; ++pair) {
    // The first round is shorter by its rejected rows, so it is split off before dividing. Pair
    // 6992 is in round 0, pair 6993 in round 1, and pair 13993 gives 1 + 7000 / 7000 = 2.
    const std::size_t round = pair < first_round ? 0 : 1 + (pair - first_round) / kDistinct;
    const std::string& in = batched[2 * pair].external_id;
    ASSERT_TRUE(in.ends_with(":in")) << in;
    // Cuts the three characters of ":in", leaving the id shared by both halves.
    const std::string id = in.substr(0, in.size() - 3);
    EXPECT_EQ(batched[2 * pair + 1].external_id, id + ":out");
    EXPECT_EQ(batched[2 * pair].position_external_id, id);
    EXPECT_EQ(batched[2 * pair + 1].position_external_id, id);
    EXPECT_EQ(id.size(), round == 0 ? 32U : 34U) << id;
    if (round > 0) {
      // This also holds for i = 999, whose closing time differs between the first round and the
      // later ones. The closing time is therefore not part of what makes two rows equal.
      EXPECT_TRUE(id.ends_with("#" + std::to_string(round + 1))) << pair << " " << id;
    }
  }
  // The first round names S0..S49 in order; the later rounds name no new symbol.
  std::vector<std::string> want_symbols;
  // The symbol is i % 50 and none of the first 50 rows is rejected, so the names first appear in
  // counting order.
  for (int i = 0; i < 50; ++i) want_symbols.push_back("S" + std::to_string(i));
  EXPECT_EQ(batch_symbols, want_symbols);
  std::vector<std::string> whole_symbols;
  for (const auto& i : whole->instruments) whole_symbols.push_back(i.symbol);
  EXPECT_EQ(whole_symbols, want_symbols);
}

TEST(ImportGenericTable, GivenMappingAndFailures) {
  const std::string csv = "Sym,Q,P,When,Fee\nAAA,-2,10.5,2024-03-05 10:00:00,-1.5\nBBB,3,1.50,2024-03-05 11:00:00,\n";
  ColumnMapping m;
  // The given names differ from the headings in case and outer spaces ("sym", " Q "), and must
  // still find their columns.
  m.set("symbol", "sym");
  m.set("qty", " Q ");
  m.set("price", "P");
  m.set("time", "When");
  m.set("fee", "Fee");
  m.fees_negative = true;
  ImportOptions o = options("UTC", false);
  o.mapping = m;
  // Kept aside because `m` is made incomplete further down, while the last case needs a mapping
  // that works.
  const ColumnMapping complete = m;
  o.account_currency = "USD";
  auto r = import_generic_table({"f.csv", csv}, o);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // This is the complete list of notes: a mapping supplied by the caller brings no request to
  // check a guess.
  EXPECT_EQ(r->notes, (std::vector<std::string>{
                          "Nessuna colonna direzione: acquisto/vendita dedotti dal segno della quantità."}));
  ASSERT_EQ(r->executions.size(), 2U);
  // With no side column the sign of the quantity decides: -2 becomes a sale of 2. The fee of -1.5
  // becomes a cost of 1.5 because fees_negative is set.
  EXPECT_EQ(r->executions[0].side, core::Side::Sell);
  EXPECT_EQ(r->executions[0].qty, dec("2"));
  EXPECT_EQ(r->executions[0].fee, dec("1.5"));
  // The table has no currency column, so the account currency fills both assets.
  EXPECT_EQ(r->executions[0].fee_asset, "USD");
  EXPECT_EQ(r->executions[0].pnl_asset, "USD");
  // The fingerprint is over the plain decimal texts: 1.50 is written 1.5.
  EXPECT_EQ(r->executions[1].external_id, core::fingerprint({"1709636400000", "BBB", "buy", "3", "1.5"}));

  // A name that matches no heading counts as missing just like a field set to nullopt, and one
  // message lists both.
  m.set("symbol", "Ticker");
  m.set("price", std::nullopt);
  o.mapping = m;
  auto missing = import_generic_table({"f.csv", csv}, o);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ConnectorError::Kind::Config);
  EXPECT_EQ(missing.error().text, "mappatura delle colonne incompleta: manca simbolo, prezzo");

  // The working mapping is put back first, so that the time zone is the one thing left to fail.
  o.mapping = complete;
  o.timezone = "NY+7";
  auto zone = import_generic_table({"f.csv", csv}, o);
  ASSERT_FALSE(zone.has_value());
  EXPECT_EQ(zone.error().text, "fuso orario non valido: 'NY+7'");
}

TEST(DetectGenericTable, ByNameOnly) {
  // The content is always "x", so the score rests on the name. The extension is matched whole and
  // without regard to case: "TRADES.CSV" and a bare ".csv" score, while "r.xlsm" does not pass as
  // xls.
  const std::pair<std::string_view, int> cases[] = {
      {"TRADES.CSV", 10}, {"a.tsv", 10}, {"x.xlsx", 10}, {"b.xls", 10}, {"c.ods", 10},
      {"d.txt", 10},      {".csv", 10},  {"abc", 0},     {"r.xlsm", 0}, {"r.htm", 0}};
  for (const auto& [name, score] : cases) {
    EXPECT_EQ(detect_generic_table({std::string(name), "x"}), score) << name;
  }
}

}  // namespace
}  // namespace kavro::connectors::importers::generic
