/*
 * Turns a MetaTrader 4 account statement into import records from a parsed grid of cells.
 * Detection scores that grid; the import parses it again, splits it into sections and takes
 * currency, report time and login from the preamble. Symbols are put into the conversion context
 * first, because the converters are handed that context with each row. One loop then reads the
 * sections, where a bad row is rejected with its number and the others still load. The fallback
 * time, the nothing-open mark and the instrument list come last, since they depend on what the
 * loop collected.
 */
#include "kavro/connectors/importers/mt/mt4_statement.hpp"

#include <algorithm>
#include <set>

#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/importers/mt_common.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::importers::mt {
namespace {

// Cell indexes for the rows of one section, found from that section's own header. An empty field
// means the header has no such column.
struct Columns {
  std::optional<std::size_t> ticket, open_time, type, size, item, sl, tp, close_time, commission, taxes, swap, profit,
      market_price, open_price, close_price;
};

Columns find_columns(const std::vector<std::string>& header) {
  Columns c;
  c.ticket = find_mt_column(header, {"ticket", "order", "ordine"});
  c.open_time = find_mt_column(header, {"open time", "ora apertura", "apertura"});
  // Tried second, so that a plain "Time" heading cannot displace a more exact open time column.
  if (!c.open_time) c.open_time = find_mt_column(header, {"time", "ora"});
  c.type = find_mt_column(header, {"type", "tipo"});
  c.size = find_mt_column(header, {"size", "lots", "volume", "lotti", "dimensione"});
  c.item = find_mt_column(header, {"item", "symbol", "simbolo", "strumento"});
  c.sl = find_mt_column(header, {"s/l", "sl"});
  c.tp = find_mt_column(header, {"t/p", "tp"});
  c.close_time = find_mt_column(header, {"close time", "ora chiusura", "chiusura"});
  c.commission = find_mt_column(header, {"commission", "commissione", "commissioni"});
  c.taxes = find_mt_column(header, {"taxes", "tasse"});
  c.swap = find_mt_column(header, {"swap"});
  c.profit = find_mt_column(header, {"profit", "profitto"});
  c.market_price = find_mt_column(header, {"market price", "prezzo di mercato"});
  // The open and close price share one heading, so their place decides. With Close Time at index 8
  // and Price at 5 and 9, prices is {5, 9}: 5 is the open price, and 9, the first one past Close
  // Time, is the close price.
  std::vector<std::size_t> prices;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string n = normalize_mt_label(header[i]);
    if (n == "price" || n == "prezzo") prices.push_back(i);
  }
  if (!prices.empty()) c.open_price = prices[0];
  // A header with Close Time but no price to its right leaves close_price empty. The market price,
  // and after it the second price, serve headers without Close Time.
  if (c.close_time) {
    for (std::size_t p : prices) {
      if (p > *c.close_time) {
        c.close_price = p;
        break;
      }
    }
  } else if (c.market_price) {
    c.close_price = c.market_price;
  } else if (prices.size() >= 2) {
    c.close_price = prices[1];
  }
  return c;
}

// The empty test is needed because std::all_of is true for an empty range, and a blank ticket must
// not pass as a number.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Changes the letters a to z and leaves other bytes alone, so multi-byte UTF-8 characters survive
// and the locale plays no part.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// True when the parser reports no error, even if it found no value. False marks real text, which
// is how the import finds a comment cell.
bool reads_as_number_or_nothing(std::string_view text) {
  auto v = parse_optional_decimal_cell(text);
  return v.has_value();
}

}  // namespace

// The name is tested first, so files of other types are turned away without parsing their bytes.
std::uint8_t detect_mt4_statement(const ImportFile& file) {
  if (!name_ends_with(file.name, ".htm") && !name_ends_with(file.name, ".html")) return 0;
  auto grid = sniff_mt_report(file.bytes);
  if (!grid) return 0;
  return mt4_statement_score(*grid);
}

// Trouble with the whole file returns an error: an unreadable grid, a zero score, a refused time
// zone, or no operation found. Trouble within a row goes to out.rejected and reading goes on.
std::expected<ImportRecords, ConnectorError> import_mt4_statement(const ImportFile& file,
                                                                 const ImportOptions& options) {
  auto grid = sniff_mt_report(file.bytes);
  if (!grid) return std::unexpected(to_connector_error(grid.error()));
  if (mt4_statement_score(*grid) == 0) {
    return std::unexpected(ConnectorError::unexpected_response(
        "il file non sembra uno statement MetaTrader 4 (manca 'Closed Transactions')"));
  }
  auto clock = mt_server_time_note(options.timezone);
  if (!clock) return std::unexpected(to_connector_error(clock.error()));

  ImportRecords out;
  out.importer = "mt4-statement";
  out.notes.push_back(clock->note);
  // Refers into clock, so clock has to stay alive as long as row times are converted.
  const ServerTimezone& zone = clock->zone;

  const MtSections sections = split_mt_sections(*grid, mt4_section_defs(), 5);
  const auto fields = mt_report_fields(sections.preamble);
  std::string currency;
  // The statement's own currency wins over the one in the options. With neither, currency stays
  // empty and the account's currency is left unset.
  if (auto c = mt_report_field(fields, {"valuta", "currency"})) {
    currency = ascii_upper(*c);
  } else if (options.account_currency && !options.account_currency->empty()) {
    currency = *options.account_currency;
  }
  // Takes the first preamble cell that reads as a date; both loops stop there, so a later date has
  // no say.
  std::optional<std::int64_t> report_time;
  for (const auto& row : sections.preamble) {
    for (const auto& cell : row) {
      if (auto t = mt_report_date(cell)) {
        report_time = server_time_to_utc(zone, *t);
        break;
      }
    }
    if (report_time) break;
  }
  std::optional<std::string> login;
  if (auto a = mt_report_field(fields, {"conto", "account"})) {
    std::string digits = keep_digits(*a);
    if (!digits.empty()) login = std::move(digits);
  }
  const auto name = mt_report_field(fields, {"name", "nome"});

  MtConvertContext ctx;
  ctx.currency = currency;
  ctx.stream = "orders";
  ctx.source = core::SourceKind::OfficialReport;
  for (const auto& section : sections.sections) {
    const auto item = find_mt_column(section.header, {"item", "symbol", "simbolo", "strumento"});
    if (!item) continue;
    for (const auto& row : section.rows) {
      if (auto s = mt_cell_at(row.cells, item)) {
        // The key is upper-cased just as row.symbol is later, so that both spell an instrument the
        // same way.
        const std::string sym = ascii_upper(*s);
        if (!ctx.instruments.contains(sym)) ctx.instruments.emplace(sym, mt_report_instrument(sym));
      }
    }
  }
  // Without a report time the positions are as of the latest time the
  // statement's own rows show, known once they are read (never the clock:
  // files must rank the same in any order).
  std::int64_t as_of = report_time ? *report_time : 0;
  if (report_time) out.reported = std::pair{*report_time, *report_time};

  // Whether an Open Trades section was read with every row of it taken: an
  // empty one says nothing is open ("No transactions").
  bool open_listed = false;
  // A rejected open trade is still open at the broker, so after one an empty position list proves
  // nothing.
  bool open_rejected = false;
  for (const auto& section : sections.sections) {
    if (section.key == "summary") {
      CellGrid rows;
      // The header row goes in with the others, so that labelled fields standing in it are found
      // too.
      rows.push_back(section.header);
      for (const auto& r : section.rows) rows.push_back(r.cells);
      const auto summary = mt_report_fields(rows);
      // A missing, blank or unreadable field gives an empty value, so a bad equity cell does not
      // cost the whole snapshot.
      auto read = [&](std::vector<std::string_view> keys) -> OptDecimal {
        auto v = mt_report_field(summary, keys);
        if (!v) return std::nullopt;
        auto d = parse_optional_decimal_cell(*v);
        return d ? *d : std::nullopt;
      };
      const OptDecimal balance = read({"saldo", "balance"});
      if (balance && report_time) {
        db::EquitySnapshot s;
        s.time = *report_time;
        s.currency = currency;
        s.balance = balance;
        s.equity = read({"equity"});
        s.margin_used = read({"margine", "margin"});
        s.unrealized_pnl = read({"p/l flottante", "floating p/l"});
        s.source = core::SourceKind::OfficialReport;
        s.quality = core::DataQuality::Complete;
        out.equity.push_back(std::move(s));
      }
      continue;
    }
    if (section.key != "closed" && section.key != "open" && section.key != "working") continue;
    const Columns cols = find_columns(section.header);
    // This leaves before open_listed is set: an Open Trades section that cannot be read must not
    // count as one with nothing in it.
    if (!cols.ticket || !cols.type) {
      out.notes.push_back("Sezione '" + section.key + "' senza colonne Ticket/Type riconoscibili: ignorata.");
      continue;
    }
    if (section.key == "open") open_listed = true;
    const std::size_t rejected_before = out.rejected.size();
    for (const auto& srow : section.rows) {
      const auto ticket = mt_cell_at(srow.cells, cols.ticket);
      // Rows without a numeric ticket, such as totals or a "No transactions" line, are passed over
      // and not counted in rows_total.
      if (!ticket || !all_digits(*ticket)) continue;
      ++out.rows_total;
      auto reject = [&](const std::string& message) {
        out.rejected.push_back({srow.number, "Ticket " + *ticket + ": " + message});
      };
      Mt4OrderRow row;
      row.ticket = *ticket;
      row.type = mt_cell_at(srow.cells, cols.type).value_or("");
      auto time_at = [&](std::optional<std::size_t> col) -> std::optional<std::int64_t> {
        auto text = mt_cell_at(srow.cells, col);
        if (!text) return std::nullopt;
        auto t = mt_date_formats(*text);
        if (!t) return std::nullopt;
        return server_time_to_utc(zone, *t);
      };
      row.open_time = time_at(cols.open_time);
      row.close_time = time_at(cols.close_time);
      row.raw = mt_row_raw_json(section.header, srow.cells);
      // The kind of operation decides how the remaining cells are read, so it is settled before
      // any number is parsed.
      const Mt4Op op = parse_mt4_op_type(row);
      const bool trade = std::holds_alternative<Mt4Trade>(op);
      if (trade || std::holds_alternative<Mt4Pending>(op)) {
        if (auto s = mt_cell_at(srow.cells, cols.item)) row.symbol = ascii_upper(*s);
        struct NumberCol {
          std::optional<std::size_t> col;
          std::string_view label;
          OptDecimal* target;
        };
        const NumberCol numbers[] = {
            {cols.size, "lotti", &row.lots},           {cols.open_price, "prezzo", &row.open_price},
            {cols.close_price, "prezzo di chiusura", &row.close_price}, {cols.sl, "S/L", &row.sl},
            {cols.tp, "T/P", &row.tp},                 {cols.commission, "commissione", &row.commission},
            {cols.taxes, "tasse", &row.taxes},         {cols.swap, "swap", &row.swap},
            {cols.profit, "profitto", &row.profit}};
        std::optional<std::string> failure;
        for (const auto& n : numbers) {
          const auto cell = mt_cell_at(srow.cells, n.col);
          auto v = parse_optional_decimal_cell(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
          if (v) {
            *n.target = *v;
          } else if (trade) {
            // An unreadable number rejects a trade. A pending order merely keeps that field empty,
            // so words in a number column do not lose the order.
            failure = std::string(n.label) + ": " + v.error();
            break;
          }
        }
        if (failure) {
          reject(*failure);
          continue;
        }
      } else {
        // Other operations do not follow the trade columns. For the cells "1001", "2024.01.02
        // 10:00", "balance", "Deposit", "500.00" the scan from the right stops at 500.00, which
        // becomes the profit.
        for (std::size_t i = srow.cells.size(); i-- > 0;) {
          auto v = parse_optional_decimal_cell(srow.cells[i]);
          if (v && *v) {
            row.profit = *v;
            break;
          }
        }
        // The comment is the first cell after the type that holds text and no number: "Deposit" in
        // the row above.
        for (std::size_t i = *cols.type + 1; i < srow.cells.size(); ++i) {
          const std::string_view t = trim_white_space(srow.cells[i]);
          if (t.empty() || reads_as_number_or_nothing(t)) continue;
          row.comment = srow.cells[i];
          break;
        }
      }
      // Open and working rows share the second converter; as_of matters to it as the time of a
      // position.
      auto batch = section.key == "closed" ? mt4_history_to_records(row, ctx)
                                           : mt4_open_trade_to_position(row, ctx, as_of);
      if (!batch) {
        reject(batch.error());
        continue;
      }
      for (auto& e : batch->executions) out.executions.push_back(std::move(e));
      for (auto& l : batch->ledger) out.ledger.push_back(std::move(l));
      for (auto& o : batch->orders) out.orders.push_back(std::move(o));
      if (batch->position) out.positions.push_back(std::move(*batch->position));
    }
    if (section.key == "open" && out.rejected.size() != rejected_before) open_rejected = true;
  }
  // Has to follow the loop, because the time is derived from the rows gathered in out.
  if (!report_time) as_of = as_of_latest_row(out);
  if (open_listed && !open_rejected && out.positions.empty()) out.nothing_open_at = as_of;

  // A statement that holds nothing but a summary ends here as an error, even if an equity snapshot
  // was made.
  if (out.executions.empty() && out.ledger.empty() && out.orders.empty()) {
    return std::unexpected(
        ConnectorError::unexpected_response("nessuna operazione riconosciuta nello statement MetaTrader 4"));
  }
  // The set drops duplicates and sorts, so the instrument list does not depend on the order of the
  // rows.
  std::set<std::string> symbols;
  for (const auto& e : out.executions) symbols.insert(e.instrument.symbol);
  for (const auto& o : out.orders) symbols.insert(o.instrument.symbol);
  for (const auto& s : symbols) {
    auto it = ctx.instruments.find(s);
    out.instruments.push_back(it != ctx.instruments.end() ? it->second : mt_report_instrument(s));
  }
  ImportAccountMeta meta;
  meta.provider = core::ProviderId::Metatrader4;
  meta.external_ref = login;
  meta.name = name;
  if (!currency.empty()) meta.currency = currency;
  meta.position_mode = core::PositionMode::Hedging;
  out.account = std::move(meta);
  return out;
}

}  // namespace kavro::connectors::importers::mt
