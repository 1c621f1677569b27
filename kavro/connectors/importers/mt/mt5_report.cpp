/*
 * Turns a MetaTrader 5 report into import records, one reader per kind of block, with a shared
 * State that carries the time zone, conversion context and growing output. The import fills the
 * report time, currency and instruments of that State first, because the readers use them for
 * every row they convert. Blocks are then read in file order, and a bad row is rejected without
 * stopping its block. What depends on the whole report follows the loop: the untitled summary, the
 * fallback time, the nothing-open mark and the instrument list. A report without one usable deal
 * is an error.
 */
#include "kavro/connectors/importers/mt/mt5_report.hpp"

#include <algorithm>
#include <set>

#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/importers/mt_common.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/core/money.hpp"

namespace kavro::connectors::importers::mt {
namespace {

// Pairs the key that the import switches on with the titles that may head such a block. Closed and
// open positions share the key "positions", and read_positions tells them apart by their time
// columns. Blocks keyed "working" and "results" have no reader in the import.
const std::vector<MtSectionDef>& mt5_block_defs() {
  static const std::vector<MtSectionDef> defs = {
      {"deals", {"deals", "affari", "operazioni"}},
      {"orders", {"orders", "ordini"}},
      {"positions", {"positions", "open positions", "posizioni", "posizioni aperte"}},
      {"working", {"working orders", "ordini in attesa", "ordini pendenti"}},
      {"summary", {"summary", "riepilogo"}},
      {"results", {"results", "risultati", "details", "dettagli"}},
  };
  return defs;
}

// Names have to be spelled the way normalize_mt_label returns a label, since all_columns compares
// the two for exact equality.
const std::vector<std::string_view> kTime = {"time", "ora", "tempo", "data/ora", "open time"};
const std::vector<std::string_view> kDeal = {"deal", "affare", "operazione", "ticket"};
const std::vector<std::string_view> kOrder = {"order", "ordine"};
const std::vector<std::string_view> kPosition = {"position", "posizione", "position id"};
const std::vector<std::string_view> kSymbol = {"symbol", "simbolo"};
const std::vector<std::string_view> kType = {"type", "tipo"};
const std::vector<std::string_view> kPrice = {"price", "prezzo"};
const std::vector<std::string_view> kSl = {"s/l", "sl", "stop loss"};
const std::vector<std::string_view> kTp = {"t/p", "tp", "take profit"};

// Indexes come out in ascending order, and callers rely on it: of two time columns the first is
// the start and the second the end, and of two price columns the first is the open price.
std::vector<std::size_t> all_columns(const std::vector<std::string>& header, const std::vector<std::string_view>& names) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string n = normalize_mt_label(header[i]);
    if (std::find(names.begin(), names.end(), n) != names.end()) out.push_back(i);
  }
  return out;
}

// Tells data rows from totals, captions and blank lines: an id has to be present, not empty and
// made of digits alone.
bool accepted_id(const std::optional<std::string>& id) {
  return id && !id->empty() && std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has three outcomes: a number, an empty value when there is no text to read, and an error message
// when the text is not a number. Callers must test for the error before they look at the value.
// Most turn it into a rejected row, while the price in read_orders lets it pass.
std::expected<OptDecimal, std::string> report_decimal_at(const std::vector<std::string>& cells,
                                                         std::optional<std::size_t> col) {
  const auto text = text_before_slash(mt_cell_at(cells, col));
  if (!text) return std::nullopt;
  return parse_optional_decimal_cell(*text);
}

// Filled by position in import_mt5_report, so a new or moved field needs the same change in that
// initializer. The zone is a reference, and the object it refers to has to outlive the State.
struct State {
  const ServerTimezone& zone;
  std::optional<std::int64_t> report_time;
  MtConvertContext ctx;
  ImportRecords out;
  // Holds symbols in the order they were first seen, while used_set answers whether one is already
  // in. The two are updated together.
  std::vector<std::string> used_symbols;
  std::set<std::string> used_set;
  // Set when a Deals block has no position column; it leads to the note about hedging accounts at
  // the end of the import.
  bool position_flag = false;
  // An open-positions block was read, and whether a row of one was refused.
  bool positions_listed = false;
  bool positions_refused = false;
};

// A blank cell and an unreadable one both give an empty result, so a caller that wants to name the
// bad text has to read the cell again, as read_deals does.
std::optional<std::int64_t> time_at(const State& st, const std::vector<std::string>& cells,
                                    std::optional<std::size_t> col) {
  auto text = mt_cell_at(cells, col);
  if (!text) return std::nullopt;
  auto t = mt_date_formats(*text);
  if (!t) return std::nullopt;
  return server_time_to_utc(st.zone, *t);
}

// Each deal row becomes an execution, a ledger entry or a note, whichever mt5_deal_to_records
// returns. Time, deal and type columns are required, and without them the block is skipped with a
// note. Other columns may be missing and leave their fields empty.
void read_deals(const MtSection& block, State& st) {
  const auto& h = block.header;
  const auto time = find_mt_column(h, kTime);
  const auto deal = find_mt_column(h, kDeal);
  const auto type = find_mt_column(h, kType);
  if (!time || !deal || !type) {
    st.out.notes.emplace_back("Blocco Deals senza le colonne Time/Deal/Type riconoscibili: ignorato.");
    return;
  }
  const auto order = find_mt_column(h, kOrder);
  const auto position = find_mt_column(h, kPosition);
  if (!position) st.position_flag = true;
  const auto symbol = find_mt_column(h, kSymbol);
  const auto direction = find_mt_column(h, {"direction", "direzione"});
  const auto volume = find_mt_column(h, {"volume"});
  const auto price = find_mt_column(h, kPrice);
  const auto sl = find_mt_column(h, kSl);
  const auto tp = find_mt_column(h, kTp);
  const auto commission = find_mt_column(h, {"commission", "commissione", "commissioni"});
  const auto fee = find_mt_column(h, {"fee", "tariffa"});
  const auto swap = find_mt_column(h, {"swap"});
  const auto profit = find_mt_column(h, {"profit", "profitto", "utile"});
  const auto comment = find_mt_column(h, {"comment", "commento"});
  for (const auto& r : block.rows) {
    const auto id = mt_cell_at(r.cells, deal);
    if (!accepted_id(id)) continue;
    // Counted before the row is checked, so a rejected deal is part of the total. Order and
    // position rows do not raise this counter.
    ++st.out.rows_total;
    auto reject = [&](const std::string& m) { st.out.rejected.push_back({r.number, "Deal " + *id + ": " + m}); };
    Mt5DealRow row;
    row.ticket = *id;
    const auto t = time_at(st, r.cells, time);
    if (!t) {
      reject("data/ora non riconosciuta: '" + mt_cell_at(r.cells, time).value_or("") + "'");
      continue;
    }
    row.time = *t;
    row.order = mt_cell_at(r.cells, order);
    row.position = mt_cell_at(r.cells, position);
    row.type = mt_cell_at(r.cells, type).value_or("");
    row.entry = mt_cell_at(r.cells, direction);
    row.symbol = mt_cell_at(r.cells, symbol);
    // Pairs each column with the field it fills. The pointers aim into row, so the table is built
    // anew for each deal. The loop stops at the first unreadable number, and that message becomes
    // the reason for the rejection.
    const std::pair<std::optional<std::size_t>, OptDecimal*> numbers[] = {
        {volume, &row.volume}, {price, &row.price},   {commission, &row.commission}, {swap, &row.swap},
        {fee, &row.fee},       {profit, &row.profit}, {sl, &row.sl},                 {tp, &row.tp}};
    std::optional<std::string> failure;
    for (const auto& [col, target] : numbers) {
      auto v = report_decimal_at(r.cells, col);
      if (!v) {
        failure = v.error();
        break;
      }
      *target = *v;
    }
    if (failure) {
      reject(*failure);
      continue;
    }
    row.comment = mt_cell_at(r.cells, comment);
    row.raw = mt_row_raw_json(h, r.cells);
    auto outcome = mt5_deal_to_records(row, st.ctx);
    if (!outcome) {
      reject(outcome.error());
      continue;
    }
    if (auto* e = std::get_if<db::Execution>(&*outcome)) {
      // insert reports whether the symbol is new, so used_symbols gets it once however many deals
      // name it.
      if (st.used_set.insert(e->instrument.symbol).second) st.used_symbols.push_back(e->instrument.symbol);
      st.out.executions.push_back(std::move(*e));
    } else if (auto* l = std::get_if<db::LedgerEntry>(&*outcome)) {
      st.out.ledger.push_back(std::move(*l));
    } else {
      // The third outcome, a deal that the converter chose to skip. Its text is kept as a note,
      // and it counts neither as rejected nor as a deal record.
      st.out.notes.push_back(std::get<MtSkipNote>(*outcome).text);
    }
  }
}

// The columns of the Orders block are matched like those of the deals, but a block without an
// order column is skipped with no note. Every check that can reject a row comes before the
// conversion, which returns its order and level events without a failure case.
void read_orders(const MtSection& block, State& st) {
  const auto& h = block.header;
  const auto times = all_columns(h, kTime);
  const auto order = find_mt_column(h, kOrder);
  if (!order) return;
  const auto symbol = find_mt_column(h, kSymbol);
  const auto type = find_mt_column(h, kType);
  const auto volume = find_mt_column(h, {"volume"});
  const auto price = find_mt_column(h, kPrice);
  const auto sl = find_mt_column(h, kSl);
  const auto tp = find_mt_column(h, kTp);
  const auto state = find_mt_column(h, {"state", "stato"});
  for (const auto& r : block.rows) {
    const auto id = mt_cell_at(r.cells, order);
    if (!accepted_id(id)) continue;
    auto reject = [&](const std::string& m) { st.out.rejected.push_back({r.number, "Ordine " + *id + ": " + m}); };
    Mt5OrderRow row;
    row.ticket = *id;
    // A volume cell "1.00 / 0.50" holds the initial and filled volumes.
    std::optional<std::string> failure;
    Decimal initial = Decimal::from_i64(0);
    // Tells "no number yet" from a real zero, so the first number is taken whatever its value.
    bool any = false;
    if (auto v = mt_cell_at(r.cells, volume)) {
      std::string_view rest = *v;
      while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = trim_white_space(rest.substr(0, slash));
        if (!part.empty() && part != "-") {
          auto d = core::parse_human_decimal(part);
          if (!d) {
            failure = "numero non valido: '" + std::string(part) + "'";
            break;
          }
          // Keeps the largest part. For "1.00 / 0.50" the first pass sets 1.00 and the second
          // leaves it, since 0.50 is not greater. A blank cell or "-" leaves the volume at zero
          // and does not reject the order.
          if (!any || *d > initial) initial = *d;
          any = true;
        }
        // Has to come before the next substr: npos + 1 wraps to 0, so without this exit the same
        // text would be read again forever.
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
      }
    }
    if (failure) {
      reject(*failure);
      continue;
    }
    row.initial_volume = initial;
    // An order needs a setup time, so a block without a time column has its orders rejected one by
    // one. The done time is optional, and an unreadable one stays empty.
    const auto setup = times.empty() ? std::nullopt : time_at(st, r.cells, times[0]);
    if (!setup) {
      reject("data/ora non riconosciuta");
      continue;
    }
    row.setup_time = *setup;
    if (times.size() >= 2) row.done_time = time_at(st, r.cells, times[1]);
    row.type = mt_cell_at(r.cells, type).value_or("");
    row.state = mt_cell_at(r.cells, state);
    const auto sym = mt_cell_at(r.cells, symbol);
    if (!sym) {
      reject("simbolo mancante");
      continue;
    }
    row.symbol = *sym;
    // An unreadable price leaves the field empty and keeps the order, whereas an unreadable stop
    // loss or take profit rejects it.
    if (auto p = report_decimal_at(r.cells, price)) row.price = *p;
    auto s = report_decimal_at(r.cells, sl);
    if (!s) {
      reject(s.error());
      continue;
    }
    row.sl = *s;
    auto t = report_decimal_at(r.cells, tp);
    if (!t) {
      reject(t.error());
      continue;
    }
    row.tp = *t;
    row.raw = mt_row_raw_json(h, r.cells);
    auto built = mt5_order_to_record(row, st.ctx);
    st.out.orders.push_back(std::move(built.order));
    for (auto& level : built.levels) st.out.level_events.push_back(std::move(level));
  }
}

// Reads open positions. A block without a position or ticket column is left out silently.
void read_positions(const MtSection& block, State& st) {
  const auto& h = block.header;
  const auto times = all_columns(h, kTime);
  // Two time columns, open and close, mark a table of closed positions. It is left before
  // positions_listed is set, because such a table says nothing about what is still open.
  if (times.size() >= 2) return;
  const auto prices = all_columns(h, kPrice);
  auto id_col = find_mt_column(h, kPosition);
  if (!id_col) id_col = find_mt_column(h, {"ticket"});
  if (!id_col) return;
  st.positions_listed = true;
  // st.out.rejected also holds refused deals and orders, so growth from this size on is what shows
  // a refused position.
  const std::size_t refused_before = st.out.rejected.size();
  const auto symbol = find_mt_column(h, kSymbol);
  const auto type = find_mt_column(h, kType);
  const auto volume = find_mt_column(h, {"volume"});
  const auto sl = find_mt_column(h, kSl);
  const auto tp = find_mt_column(h, kTp);
  const auto swap = find_mt_column(h, {"swap"});
  const auto profit = find_mt_column(h, {"profit", "profitto", "utile"});
  auto market = find_mt_column(h, {"market price", "prezzo di mercato", "current price"});
  // Without a column named for the market price, the second plain price column stands for it. With
  // two columns headed "Price" at 5 and 8, 5 is the open price and 8 the market price.
  if (!market && prices.size() >= 2) market = prices[1];
  const std::optional<std::size_t> open_price = prices.empty() ? std::nullopt : std::optional(prices[0]);
  for (const auto& r : block.rows) {
    const auto id = mt_cell_at(r.cells, id_col);
    if (!accepted_id(id)) continue;
    auto reject = [&](const std::string& m) {
      st.out.rejected.push_back({r.number, "Posizione " + *id + ": " + m});
    };
    Mt5PositionRow row;
    row.id = *id;
    if (!times.empty()) row.open_time = time_at(st, r.cells, times[0]);
    row.type = mt_cell_at(r.cells, type).value_or("");
    const auto sym = mt_cell_at(r.cells, symbol);
    if (!sym) {
      reject("simbolo mancante");
      continue;
    }
    row.symbol = *sym;
    auto v = report_decimal_at(r.cells, volume);
    if (!v) {
      reject(v.error());
      continue;
    }
    // The first test caught unreadable text; this one catches a blank cell. Both are needed before
    // **v, which unwraps the expected and then the optional.
    if (!*v) {
      reject("volume mancante");
      continue;
    }
    row.volume = **v;
    const std::pair<std::optional<std::size_t>, OptDecimal*> numbers[] = {
        {open_price, &row.open_price}, {sl, &row.sl},     {tp, &row.tp},
        {market, &row.market_price},   {swap, &row.swap}, {profit, &row.profit}};
    std::optional<std::string> failure;
    for (const auto& [col, target] : numbers) {
      auto d = report_decimal_at(r.cells, col);
      if (!d) {
        failure = d.error();
        break;
      }
      *target = *d;
    }
    if (failure) {
      reject(*failure);
      continue;
    }
    // Without a report time: stamped once every block is read.
    const std::int64_t snapshot = st.report_time ? *st.report_time : 0;
    st.out.positions.push_back(mt5_position_to_record(row, st.ctx, snapshot));
  }
  // A refused row is a position that may well be open, so the report can no longer be taken to say
  // that nothing is.
  if (st.out.rejected.size() != refused_before) st.positions_refused = true;
}

// One equity snapshot from the labelled fields of `rows`, when they hold a
// balance and the report has a date. Says whether it made one.
bool read_snapshot(const CellGrid& rows, State& st) {
  const auto fields = mt_report_fields(rows);
  // Missing and unreadable fields both come out empty. For the balance that means no snapshot, for
  // the others just an empty field in it.
  auto read = [&](std::vector<std::string_view> keys) -> OptDecimal {
    auto v = mt_report_field(fields, keys);
    if (!v) return std::nullopt;
    auto d = parse_optional_decimal_cell(*v);
    return d ? *d : std::nullopt;
  };
  const OptDecimal balance = read({"balance", "saldo"});
  if (!balance || !st.report_time) return false;
  db::EquitySnapshot s;
  s.time = *st.report_time;
  s.currency = st.ctx.currency;
  s.balance = balance;
  s.equity = read({"equity"});
  s.margin_used = read({"margin", "margine"});
  s.unrealized_pnl = read({"floating p/l", "p/l flottante"});
  s.source = core::SourceKind::OfficialReport;
  s.quality = core::DataQuality::Complete;
  st.out.equity.push_back(std::move(s));
  return true;
}

// The header is passed along with the rows because the first labelled fields of the block may
// stand there.
bool read_summary(const MtSection& block, State& st) {
  CellGrid rows;
  rows.push_back(block.header);
  for (const auto& r : block.rows) rows.push_back(r.cells);
  return read_snapshot(rows, st);
}

// A row of labelled fields ("Balance:", "10 000.00", "Free Margin:", ...):
// its first non-empty cell is a label ending in a colon. No data row of a
// block starts so.
bool label_row(const std::vector<std::string>& cells) {
  for (const auto& c : cells) {
    const std::string_view t = trim_white_space(c);
    if (!t.empty()) return t.back() == ':';
  }
  return false;
}

// The terminal writes the account's Balance, Credit Facility, Floating P/L
// and Equity rows after the Deals block with no title of their own, so they
// sit inside the block before them, as its rows (or as the header of a block
// that has none). They are read from there when no Summary block gave them.
void read_untitled_summary(const std::vector<MtSection>& blocks, State& st) {
  // Labelled rows from several blocks are gathered into one grid, so at most one snapshot results,
  // even if its fields are spread over blocks.
  CellGrid rows;
  for (const auto& block : blocks) {
    if (block.key == "summary" || block.key == "results") continue;
    if (label_row(block.header)) rows.push_back(block.header);
    for (const auto& r : block.rows) {
      if (label_row(r.cells)) rows.push_back(r.cells);
    }
  }
  if (!rows.empty()) read_snapshot(rows, st);
}

}  // namespace

// Scores title and Deals header separately: both give 95, the header alone 80, the title alone 60,
// neither 0. The title has to fill a cell in the first five rows, while the header may stand in
// any row.
std::uint8_t mt5_report_score(const CellGrid& grid) {
  bool title = false;
  for (std::size_t i = 0; i < grid.size() && i < 5 && !title; ++i) {
    for (const auto& c : grid[i]) {
      const std::string_view t = trim_white_space(c);
      // The title is 20 characters long, so the length test spares a lower-case copy of nearly
      // every other cell.
      if (t.size() == 20 && ascii_lower(t) == "trade history report") {
        title = true;
        break;
      }
    }
  }
  bool header = false;
  for (const auto& row : grid) {
    bool deal = false;
    bool direction = false;
    for (const auto& c : row) {
      const std::string n = normalize_mt_label(c);
      if (n == "deal" || n == "affare" || n == "operazione" || n == "ticket") deal = true;
      if (n == "direction" || n == "direzione") direction = true;
    }
    // Both labels must stand in the same row. "Ticket" alone would not do, since a MetaTrader 4
    // statement has that column too.
    if (deal && direction) {
      header = true;
      break;
    }
  }
  if (header) return title ? 95 : 80;
  return title ? 60 : 0;
}

// Splits a value such as "12345678 (USD, Broker-Live, real, Hedge)" into login 12345678, currency
// USD, server Broker-Live and hedging mode; "real" is dropped. Parts are known by their form and
// not their place, so their order is free. Without a closed pair of brackets just the login is
// returned.
Mt5AccountField parse_mt5_account_field(std::string_view value) {
  const std::string_view v = trim_white_space(value);
  Mt5AccountField f;
  std::size_t n = 0;
  while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
  if (n > 0) f.login = std::string(v.substr(0, n));
  // From the first opening to the last closing bracket, so that brackets inside a part do not cut
  // the list short.
  const auto open = v.find('(');
  const auto close = v.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return f;
  std::string_view inner = v.substr(open + 1, close - open - 1);
  while (true) {
    const auto comma = inner.find(',');
    const std::string_view part = trim_white_space(inner.substr(0, comma));
    const std::string lower = ascii_lower(part);
    const bool code = part.size() == 3 &&
                      std::all_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // The first code of three capitals is the currency. A second one falls through to the later
    // tests and can end up as the server, which takes whatever no earlier test has claimed.
    if (code && !f.currency) {
      f.currency = std::string(part);
    } else if (lower.find("hedg") != std::string::npos) {
      f.position_mode = core::PositionMode::Hedging;
    } else if (lower.find("netting") != std::string::npos || lower.find("exchange") != std::string::npos) {
      f.position_mode = core::PositionMode::Netting;
    } else if (lower == "real" || lower == "reale" || lower == "demo" || lower == "contest") {
      // the account type is not kept
    } else if (!part.empty() && !f.server) {
      f.server = std::string(part);
    }
    if (comma == std::string_view::npos) break;
    inner = inner.substr(comma + 1);
  }
  return f;
}

std::uint8_t detect_mt5_report(const ImportFile& file) {
  if (!name_ends_with(file.name, ".htm") && !name_ends_with(file.name, ".html") &&
      !name_ends_with(file.name, ".xlsx")) {
    return 0;
  }
  auto grid = sniff_mt_report(file.bytes);
  if (!grid) return 0;
  return mt5_report_score(*grid);
}

std::expected<ImportRecords, ConnectorError> import_mt5_report(const ImportFile& file,
                                                              const ImportOptions& options) {
  auto grid = sniff_mt_report(file.bytes);
  if (!grid) return std::unexpected(to_connector_error(grid.error()));
  // The lowest score above zero is 60, so a title without a Deals header gets through here and
  // fails later if no deal is found.
  if (mt5_report_score(*grid) < 60) {
    return std::unexpected(ConnectorError::unexpected_response(
        "il file non sembra un report MetaTrader 5 (manca il blocco Deals)"));
  }
  auto clock = mt_server_time_note(options.timezone);
  if (!clock) return std::unexpected(to_connector_error(clock.error()));
  // clock must live to the end of this function, because st.zone refers into it.
  State st{clock->zone, std::nullopt, {}, {}, {}, {}, false, false, false};
  st.out.importer = "mt5-report";
  st.out.notes.push_back(clock->note);

  const MtSections sections = split_mt_sections(*grid, mt5_block_defs(), 4);
  const auto fields = mt_report_fields(sections.preamble);
  Mt5AccountField account;
  if (auto a = mt_report_field(fields, {"conto", "account"})) account = parse_mt5_account_field(*a);
  const auto name = mt_report_field(fields, {"name", "nome"});
  if (auto d = mt_report_field(fields, {"date", "data"})) {
    if (auto t = mt_report_date(*d)) st.report_time = server_time_to_utc(st.zone, *t);
  }
  if (st.report_time) st.out.reported = std::pair{*st.report_time, *st.report_time};
  std::string currency;
  // The report's currency comes first, then the one from the options. With neither, the records
  // carry an empty currency and a note asks the user for it.
  if (account.currency) {
    currency = *account.currency;
  } else if (options.account_currency && !options.account_currency->empty()) {
    currency = *options.account_currency;
  } else {
    st.out.notes.emplace_back("Valuta del conto non trovata nel report: indicala nelle opzioni di importazione.");
  }
  st.ctx.currency = currency;
  st.ctx.stream = "deals";
  st.ctx.source = core::SourceKind::OfficialReport;
  // Runs over all blocks before the first is read, so the context knows every listed symbol
  // whichever block comes first. The symbol is the key exactly as the cell spells it.
  for (const auto& block : sections.sections) {
    const auto symbol = find_mt_column(block.header, kSymbol);
    if (!symbol) continue;
    for (const auto& r : block.rows) {
      if (auto s = mt_cell_at(r.cells, symbol); s && !st.ctx.instruments.contains(*s)) {
        st.ctx.instruments.emplace(*s, mt_report_instrument(*s));
      }
    }
  }
  std::size_t deal_records = 0;
  bool summary_read = false;
  for (const auto& block : sections.sections) {
    if (block.key == "deals") {
      // Measured as growth of the two lists, so deals that were rejected or merely noted do not
      // count.
      const std::size_t before = st.out.executions.size() + st.out.ledger.size();
      read_deals(block, st);
      deal_records += st.out.executions.size() + st.out.ledger.size() - before;
    } else if (block.key == "orders") {
      read_orders(block, st);
    } else if (block.key == "positions") {
      read_positions(block, st);
    } else if (block.key == "summary") {
      // The |= keeps an earlier success when a later Summary block yields nothing, and still reads
      // each such block.
      summary_read |= read_summary(block, st);
    }
  }
  if (!summary_read) read_untitled_summary(sections.sections, st);
  // A report without its time stands as of the latest time its own rows
  // show, never the clock: files must rank the same in any order.
  const std::int64_t as_of = st.report_time ? *st.report_time : as_of_latest_row(st.out);
  // Nothing open: an open-positions block with none in it. A report that
  // lists no open positions (the terminal's history report) says so only by
  // its floating P&L, judged against the account's trades where it is stored.
  if (st.out.positions.empty() && st.positions_listed && !st.positions_refused) st.out.nothing_open_at = as_of;
  // Orders or open positions alone do not make a valid import; at least one deal must have become
  // an execution or a ledger entry.
  if (deal_records == 0) {
    return std::unexpected(ConnectorError::unexpected_response("nessun deal riconosciuto nel report MetaTrader 5"));
  }
  if (st.position_flag) {
    st.out.notes.emplace_back(
        "Il report non contiene l'ID posizione dei deal: per conti hedging la ricostruzione delle operazioni "
        "potrebbe differire; per l'esattezza usa lo script Kavro_Export.");
  }
  // Symbols from the deals come first, in order of appearance. A position adds its symbol only if
  // used_set does not have it yet, which keeps the list free of duplicates.
  std::vector<std::string> symbols = st.used_symbols;
  for (const auto& p : st.out.positions) {
    if (st.used_set.insert(p.instrument.symbol).second) symbols.push_back(p.instrument.symbol);
  }
  for (const auto& s : symbols) {
    auto it = st.ctx.instruments.find(s);
    st.out.instruments.push_back(it != st.ctx.instruments.end() ? it->second : mt_report_instrument(s));
  }
  ImportAccountMeta meta;
  meta.provider = core::ProviderId::Metatrader5;
  meta.external_ref = account.login;
  meta.name = name;
  // Takes the currency stated in the report itself; one given in the options reaches the records
  // through st.ctx.
  meta.currency = account.currency;
  meta.server = account.server;
  meta.position_mode = account.position_mode;
  st.out.account = std::move(meta);
  // A member of a local object is not moved implicitly on return, so without std::move all records
  // would be copied.
  return std::move(st.out);
}

}  // namespace kavro::connectors::importers::mt
