/*
 * Builds a MetaTrader export folder on disk from one ExportSpec. write_export names the folder,
 * turns the row sets that are present into CSV text with csv_text and csv_field, and passes each
 * text to write_file. The writer kind decides which trade files appear and which keys account.json
 * holds: account_json_keys fixes the key order, and account_json_text looks the values up by those
 * keys. The functions share only constant column tables, which serve both as CSV headers and as
 * the public column lists.
 */
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kavro::connectors::metatrader::testing {
namespace {

// Row cells are never checked against these names, so moving a column here silently mislabels rows
// that callers build in the old order.
constexpr std::string_view kDeals[] = {"ticket", "order",  "position_id", "time",  "time_msc", "type",       "entry",
                                       "reason", "symbol", "volume",      "price", "commission", "swap",     "fee",
                                       "profit", "sl",     "tp",          "magic", "comment",    "external_id"};
constexpr std::string_view kOrders[] = {
    "ticket", "time_setup", "time_setup_msc", "time_done", "time_done_msc", "type",          "state",
    "reason", "symbol",     "volume_initial", "volume_current", "price_open", "sl",          "tp",
    "price_current", "price_stoplimit", "position_id", "position_by_id", "magic", "comment"};
constexpr std::string_view kPositions[] = {"ticket", "identifier", "time",       "time_msc", "time_update_msc", "type",
                                           "symbol", "volume",     "price_open", "sl",       "tp",
                                           "price_current", "swap", "profit",    "magic",    "comment"};
constexpr std::string_view kMt4Orders[] = {"ticket",     "type", "type_name",  "symbol",      "lots",   "open_time",
                                           "open_price", "close_time", "close_price", "sl", "tp",   "commission",
                                           "swap",       "profit", "magic",    "comment",     "expiration"};
constexpr std::string_view kSymbols[] = {"symbol",     "description",   "path",          "digits",         "point",
                                         "contract_size", "tick_size",  "tick_value",    "volume_min",     "volume_max",
                                         "volume_step", "currency_base", "currency_profit", "currency_margin", "calc_mode"};
// The time column has to stay first, because write_export takes cell 0 of the first and last bar
// for the rates index.
constexpr std::string_view kRates[] = {"time", "open", "high", "low", "close", "tick_volume", "spread", "real_volume"};
// The order has to match the six values that write_export pushes for each rates file.
constexpr std::string_view kRatesIndex[] = {"symbol", "timeframe", "file", "bars", "first_time", "last_time"};

// Throws std::runtime_error when the temporary file cannot be created, and
// std::filesystem::filesystem_error when the rename fails.
void write_file(const fs::path& path, std::string_view text) {
  // The suffix goes after the full name, so deals.csv becomes deals.csv.tmp in the same folder and
  // the rename does not cross file systems.
  const fs::path tmp = path.string() + ".tmp";
  {
    // Binary mode keeps the CR LF already in the text; text mode on Windows would turn it into CR
    // CR LF. Truncation clears a temporary file left by an earlier run.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + tmp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The inner scope has closed the stream by now, so the buffered bytes are flushed before the
  // file gets its final name. An existing file of that name is replaced.
  fs::rename(tmp, path);
}

// Column names are written as they are, while cells pass through csv_field. No rows still gives
// the header line, and a row of any length is written with just the cells it has.
std::string csv_text(std::span<const std::string_view> columns, const Rows& rows, bool bom) {
  std::string out = bom ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    out += columns[i];
  }
  out += "\r\n";
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) out += ',';
      out += csv_field(r[i]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

bool is_mt5(Writer w) { return w == Writer::E5 || w == Writer::S5; }
// The two tests are independent: E5 passes both, S4 passes neither, and E4 and S5 pass one each.
bool is_expert(Writer w) { return w == Writer::E5 || w == Writer::E4; }

// The spans view arrays with static storage, so callers may keep them for the whole run.
std::span<const std::string_view> deals_columns() { return kDeals; }
std::span<const std::string_view> orders_columns() { return kOrders; }
std::span<const std::string_view> positions_columns() { return kPositions; }
std::span<const std::string_view> mt4_orders_columns() { return kMt4Orders; }
std::span<const std::string_view> symbols_columns() { return kSymbols; }
std::span<const std::string_view> rates_columns() { return kRates; }
std::span<const std::string_view> rates_index_columns() { return kRatesIndex; }

// S4 gets the 33 common and MT4 keys. The expert writers add three (exporter, update_interval_sec,
// terminal_data_path), and MT5 adds five: currency_digits, margin_mode and a block of eight keys
// in place of five. So E4 has 36, S5 has 38 and E5 has 41. A key added here also needs a value in
// account_json_text, whose lookup throws otherwise.
std::vector<std::string_view> account_json_keys(Writer w) {
  const bool mt5 = is_mt5(w);
  const bool ea = is_expert(w);
  std::vector<std::string_view> k = {"format", "version", "platform"};
  if (ea) k.push_back("exporter");
  k.push_back("exporter_version");
  if (ea) k.push_back("update_interval_sec");
  for (auto key : {"login", "server", "company", "name", "currency"}) k.push_back(key);
  if (mt5) k.push_back("currency_digits");
  k.push_back("leverage");
  if (mt5) k.push_back("margin_mode");
  for (auto key : {"trade_mode", "balance", "credit", "equity", "margin", "margin_free", "profit", "trade_allowed",
                   "trade_expert", "terminal_trade_allowed", "mql_trade_allowed"}) {
    k.push_back(key);
  }
  if (mt5) {
    for (auto key : {"time_trade_server", "time_gmt", "time_current", "server_gmt_offset_sec", "history_from",
                     "deals_count", "orders_count", "positions_count"}) {
      k.push_back(key);
    }
  } else {
    for (auto key : {"time_current", "time_gmt", "server_gmt_offset_sec", "history_count", "trades_count"}) {
      k.push_back(key);
    }
  }
  for (auto key : {"symbols_count", "rates_timeframe", "rates_fine_timeframe", "rates_fine_days", "terminal_build"}) {
    k.push_back(key);
  }
  if (ea) k.push_back("terminal_data_path");
  k.push_back("common_data_path");
  // This key has to stay last, since account_json_text inserts extra keys just before the final
  // member.
  k.push_back("complete");
  return k;
}

// The mapping is not reversible: "a b" and "a/b" both become "a_b", so two such symbols with one
// timeframe would share a rates file. Bytes of multi-byte UTF-8 characters pass unchanged.
std::string safe_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case ' ':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string csv_field(std::string_view text) {
  // Text without a comma, quote or line break is returned unquoted, including empty text and text
  // with spaces.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the cell is doubled, so a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The result includes the surrounding quotes, so it can stand directly as a JSON value or key.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string account_json_text(const ExportSpec& s) {
  const bool mt5 = is_mt5(s.writer);
  // An absent row set counts as -1 and a present but empty one as 0, so the two cases stay
  // distinct in account.json.
  auto count = [](const std::optional<Rows>& r) { return std::to_string(r ? static_cast<long long>(r->size()) : -1LL); };
  // Values are raw JSON text: numbers and booleans are stored bare, strings go through
  // json_string. The table covers the keys of all four writers, and the loop below picks those
  // that apply.
  std::map<std::string_view, std::string> v = {
      {"format", json_string("kavro-mt-bridge")},
      {"version", "1"},
      {"platform", json_string(mt5 ? "MT5" : "MT4")},
      {"exporter", json_string("ea")},
      {"exporter_version", json_string(is_expert(s.writer) ? "1.2.0" : "1.0.0")},
      {"update_interval_sec", "300"},
      {"login", std::to_string(s.login)},
      {"server", json_string(s.server)},
      {"company", json_string(s.company)},
      {"name", json_string("Mario Rossi")},
      {"currency", json_string(s.currency)},
      {"currency_digits", "2"},
      {"leverage", "100"},
      {"margin_mode", json_string("ACCOUNT_MARGIN_MODE_RETAIL_HEDGING")},
      {"trade_mode", mt5 ? json_string("ACCOUNT_TRADE_MODE_DEMO") : std::string("0")},
      {"balance", json_string(mt5 ? "10000.00" : "10000.00000000")},
      {"credit", json_string(mt5 ? "0.00" : "0.00000000")},
      {"equity", json_string(mt5 ? "10012.50" : "10012.50000000")},
      {"margin", json_string(mt5 ? "100.00" : "100.00000000")},
      {"margin_free", json_string(mt5 ? "9912.50" : "9912.50000000")},
      {"profit", json_string(mt5 ? "12.50" : "12.50000000")},
      {"trade_allowed", "false"},
      {"trade_expert", "true"},
      {"terminal_trade_allowed", "false"},
      {"mql_trade_allowed", "false"},
      {"time_trade_server", std::to_string(s.time_gmt + s.server_gmt_offset_sec)},
      {"time_gmt", std::to_string(s.time_gmt)},
      {"time_current", std::to_string(s.time_gmt + s.server_gmt_offset_sec - 2)},
      {"server_gmt_offset_sec", std::to_string(s.server_gmt_offset_sec)},
      {"history_from", std::to_string(s.history_from)},
      {"deals_count", count(s.deals)},
      {"orders_count", count(s.orders)},
      {"positions_count", count(s.positions)},
      {"symbols_count", count(s.symbols)},
      {"rates_timeframe", json_string("H1")},
      {"rates_fine_timeframe", json_string("M5")},
      {"rates_fine_days", "30"},
      {"terminal_build", "4755"},
      {"terminal_data_path", json_string("C:\\Users\\Mario\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8209F77C8CF37")},
      {"common_data_path", json_string("C:\\Users\\Mario\\AppData\\Roaming\\MetaQuotes\\Terminal\\Common")},
      {"complete", "true"},
      {"history_count", count(s.history)},
      {"trades_count", count(s.trades)},
  };
  std::vector<std::pair<std::string, std::string>> members;
  // Walking the key list instead of the map keeps the writer's order, as the map itself is sorted
  // by name.
  for (auto key : account_json_keys(s.writer)) {
    auto o = s.json_override.find(key);
    if (o != s.json_override.end()) {
      // An override is inserted as given, without quoting or escaping, so a caller who wants a
      // string has to pass it with its quotes.
      if (!o->second.empty()) members.emplace_back(std::string(key), o->second);
    } else {
      members.emplace_back(std::string(key), v.at(key));
    }
  }
  // Overrides of keys the writer does not produce are added before "complete".
  for (const auto& [key, value] : s.json_override) {
    bool known = false;
    // The comparison uses the full key list, not the members, so a key dropped by an empty
    // override is still known and is not added again.
    for (auto k : account_json_keys(s.writer)) known = known || k == key;
    // Each extra key lands directly before the last member, so several of them keep the map's
    // sorted order.
    if (!known && !value.empty()) members.insert(members.end() - 1, {key, value});
  }
  std::string out = s.bom ? "\xEF\xBB\xBF{\r\n" : "{\r\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "  " + json_string(members[i].first) + ": " + members[i].second;
    out += i + 1 < members.size() ? ",\r\n" : "\r\n";
  }
  out += "}\r\n";
  return out;
}

fs::path write_export(const fs::path& root, const ExportSpec& s) {
  const fs::path folder = root / (safe_name(s.server) + "_" + std::to_string(s.login));
  // This creates the account folder and its rates subfolder together, so rates exists even when
  // the spec has no bars.
  fs::create_directories(folder / "rates");
  auto rows_file = [&](std::string_view name, std::span<const std::string_view> cols, const std::optional<Rows>& r) {
    // A present but empty set still produces a file holding the header line alone.
    if (r) write_file(folder / std::string(name), csv_text(cols, *r, s.bom));
  };
  // Row sets of the other platform are ignored: history set on an MT5 spec creates no file.
  if (is_mt5(s.writer)) {
    rows_file("deals.csv", kDeals, s.deals);
    rows_file("orders.csv", kOrders, s.orders);
    rows_file("positions.csv", kPositions, s.positions);
  } else {
    rows_file("history.csv", kMt4Orders, s.history);
    rows_file("trades.csv", kMt4Orders, s.trades);
  }
  rows_file("symbols.csv", kSymbols, s.symbols);
  if (!s.rates.empty()) {
    Rows index;
    for (const auto& r : s.rates) {
      // Only the symbol is cleaned; the timeframe goes into the file name as given. EURUSD with H1
      // gives EURUSD_H1.csv.
      const std::string name = safe_name(r.symbol) + "_" + r.timeframe + ".csv";
      write_file(folder / "rates" / name, csv_text(kRates, r.bars, s.bom));
      // First and last are taken by position, so bars are expected in time order. A file without
      // bars gets "0" for both, and a bar without cells makes at throw.
      const std::string first = r.bars.empty() ? "0" : r.bars.front().at(0);
      const std::string last = r.bars.empty() ? "0" : r.bars.back().at(0);
      // The index keeps the original symbol, not the cleaned one, and a backslash in the path on
      // every platform.
      index.push_back({r.symbol, r.timeframe, "rates\\" + name, std::to_string(r.bars.size()), first, last});
    }
    if (s.write_rates_index) write_file(folder / "rates_index.csv", csv_text(kRatesIndex, index, s.bom));
  }
  // An exception from an earlier file leaves this function before account.json is written. The
  // byte order mark is added inside account_json_text, so no flag is passed here.
  write_file(folder / "account.json", account_json_text(s));
  return folder;
}

}  // namespace kavro::connectors::metatrader::testing
