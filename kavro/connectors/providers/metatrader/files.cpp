#include "kavro/connectors/providers/metatrader/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/money.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::metatrader {
namespace {

using importers::trim_white_space;
namespace mt = importers::mt;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return upper_ascii(a) == upper_ascii(b); }

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(std::string(std::strerror(err)));
  return out;
}

std::string text_of(const std::optional<std::string_view>& cell) { return cell ? std::string(*cell) : std::string(); }

std::optional<std::string> opt_text(const std::optional<std::string_view>& cell) {
  if (!cell) return std::nullopt;
  return std::string(*cell);
}

// The instants of the supported calendar.
bool in_calendar(std::int64_t ms) {
  static const std::int64_t lo = core::days_from_civil({core::kMinYear, 1, 1}) * 86'400'000;
  static const std::int64_t hi = core::days_from_civil({core::kMaxYear, 12, 31}) * 86'400'000 + 86'399'999;
  return ms >= lo && ms <= hi;
}

std::int64_t saturating_times_1000(std::int64_t v) {
  constexpr std::int64_t lim = std::numeric_limits<std::int64_t>::max() / 1000;
  if (v > lim) return std::numeric_limits<std::int64_t>::max();
  if (v < -lim) return std::numeric_limits<std::int64_t>::min();
  return v * 1000;
}

}  // namespace

std::optional<fs::path> bridge_export_root() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr) return std::nullopt;
  return fs::path(appdata) / "MetaQuotes" / "Terminal" / "Common" / "Files" / "Kavro";
}

std::expected<AccountJsonInfo, ConnectorError> read_account_json(const fs::path& folder) {
  const fs::path path = folder / "account.json";
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected(ConnectorError::config("impossibile leggere " + path.string() + ": " + bytes.error()));
  std::string_view raw = *bytes;
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  const std::string text = importers::decode_utf8_lossy(raw);
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected(ConnectorError::unexpected_response("account.json non valido: " + doc.error().display()));
  const core::json::Value* format = doc->find("format");
  if (format == nullptr || format->as_string() == nullptr || *format->as_string() != "kavro-mt-bridge") {
    return std::unexpected(ConnectorError::unexpected_response("account.json non è un'esportazione Kavro"));
  }
  const std::int64_t version = json_field_i64_opt(*doc, "version").value_or(0);
  if (version > 1) {
    return std::unexpected(ConnectorError::config("esportazione Kavro versione " + std::to_string(version) +
                                                  " non supportata da questa versione di Kavro: aggiorna Kavro"));
  }
  if (json_field_bool(*doc, "complete") != true) {
    return std::unexpected(ConnectorError::config(
        "esportazione incompleta: attendi che Kavro Bridge (o lo script Kavro_Export) finisca di scrivere e riprova"));
  }
  AccountJsonInfo info;
  info.platform = upper_ascii(json_field_text(*doc, "platform").value_or(""));
  info.login = json_field_text(*doc, "login");
  info.server = json_field_text(*doc, "server");
  info.doc = std::move(*doc);
  return info;
}

std::optional<std::int64_t> account_json_int(const core::json::Value& doc, std::string_view key) {
  return json_field_i64_opt(doc, key);
}

std::optional<std::int64_t> account_json_int(const AccountJsonInfo& info, std::string_view key) {
  return account_json_int(info.doc, key);
}

std::expected<fs::path, ConnectorError> find_export_folder(const std::optional<fs::path>& folder,
                                                          std::string_view platform,
                                                          const std::optional<std::string>& login,
                                                          const std::optional<std::string>& server) {
  if (folder && is_file(*folder / "account.json")) return *folder;
  std::optional<fs::path> root = folder ? folder : bridge_export_root();
  if (!root) {
    return std::unexpected(ConnectorError::config(
        "cartella dati di MetaTrader non trovata (%APPDATA% non impostato): indica la cartella di esportazione"));
  }
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) {
    return std::unexpected(ConnectorError::config(
        "nessuna esportazione Kavro trovata in " + root->string() +
        ": avvia Kavro Bridge nel terminale MetaTrader oppure indica la cartella"));
  }
  const std::optional<std::string> want_login =
      login ? std::optional<std::string>(std::string(trim_white_space(*login))) : std::nullopt;
  const std::optional<std::string> want_server =
      server ? std::optional<std::string>(std::string(trim_white_space(*server))) : std::nullopt;
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (!is_file(entry / "account.json")) continue;
    auto info = read_account_json(entry);
    if (!info) continue;
    if (!equal_ignoring_ascii_case(info->platform, platform)) continue;
    if (want_login && (!info->login || std::string(trim_white_space(*info->login)) != *want_login)) continue;
    if (want_server && (!info->server || !equal_ignoring_ascii_case(*info->server, *want_server))) continue;
    found.push_back(entry);
  }
  std::sort(found.begin(), found.end());
  if (found.empty()) {
    return std::unexpected(ConnectorError::config("nessuna esportazione " + std::string(platform) + " Kavro" +
                                                  (want_login ? " per il conto " + *want_login : std::string()) +
                                                  " trovata in " + root->string() +
                                                  ": avvia Kavro Bridge nel terminale"));
  }
  if (found.size() > 1) {
    std::string names;
    for (const auto& f : found) {
      if (!names.empty()) names += ", ";
      names += f.filename().string();
    }
    return std::unexpected(ConnectorError::config("trovate più esportazioni " + std::string(platform) + " (" + names +
                                                  "): indica il login nel riferimento esterno del conto o scegli la "
                                                  "cartella"));
  }
  return found.front();
}

std::expected<std::optional<CsvRecords>, ConnectorError> read_export_csv(const fs::path& folder,
                                                                        std::string_view name) {
  auto r = importers::read_csv_records(folder, name);
  if (!r) return std::optional<CsvRecords>{};
  if (!*r) {
    const auto& e = r->error();
    return std::unexpected(e.kind == importers::ReadError::Kind::Config ? ConnectorError::config(e.message)
                                                                        : ConnectorError::unexpected_response(e.message));
  }
  return std::optional<CsvRecords>(std::move(**r));
}

std::expected<std::vector<RatesIndexEntry>, ConnectorError> read_rates_index(const fs::path& folder) {
  auto records = read_export_csv(folder, "rates_index.csv");
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<RatesIndexEntry> out;
  if (!*records) return out;
  const CsvRecords& rec = **records;
  for (std::size_t i = 0; i < rec.rows.size(); ++i) {
    auto symbol = csv_cell(rec, i, "symbol");
    auto tf = csv_cell(rec, i, "timeframe");
    auto file = csv_cell(rec, i, "file");
    auto first = csv_cell(rec, i, "first_time");
    auto last = csv_cell(rec, i, "last_time");
    if (!symbol || !tf || !file || !first || !last) continue;
    auto f = parse_i64_text(*first);
    auto l = parse_i64_text(*last);
    if (!f || !l) continue;
    RatesIndexEntry e;
    e.symbol = std::string(*symbol);
    e.timeframe = upper_ascii(*tf);
    e.file = std::string(*file);
    std::replace(e.file.begin(), e.file.end(), '\\', '/');
    e.first_time = *f;
    e.last_time = *l;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<fs::path> rates_file_path(const fs::path& folder, std::string_view file) {
  std::string rel(file);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  constexpr std::string_view prefix = "rates/";
  if (!rel.starts_with(prefix)) return std::nullopt;
  const std::string name = rel.substr(prefix.size());
  // One plain component ending in .csv: no further separator, no parent
  // step, no drive letter.
  if (name.size() <= 4 || !name.ends_with(".csv")) return std::nullopt;
  if (name.find('/') != std::string::npos || name.find(':') != std::string::npos) return std::nullopt;
  if (name == "." || name == ".." || name.starts_with("..")) return std::nullopt;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  const fs::path base = fs::weakly_canonical(folder);
  const fs::path resolved = fs::weakly_canonical(base / "rates" / name);
  const fs::path expected_dir = base / "rates";
  if (resolved.parent_path() != expected_dir) return std::nullopt;
  return resolved;
}

std::optional<std::int64_t> parse_timeframe_minutes(std::string_view text) {
  std::string t = upper_ascii(trim_white_space(text));
  if (t.size() > 6 && t.starts_with("PERIOD_")) t.erase(0, 7);
  if (t.size() < 2) return std::nullopt;
  if (static_cast<unsigned char>(t[0]) >= 0x80) return std::nullopt;
  if (t.starts_with("MN")) return std::nullopt;
  auto n = parse_i64_text(std::string_view(t).substr(1));
  if (!n) return std::nullopt;
  std::int64_t factor = 0;
  switch (t[0]) {
    case 'M': factor = 1; break;
    case 'H': factor = 60; break;
    case 'D': factor = 1440; break;
    case 'W': factor = 10080; break;
    default: return std::nullopt;
  }
  std::int64_t out = 0;
  if (__builtin_mul_overflow(*n, factor, &out)) return std::nullopt;
  return out;
}

// ---- cells

std::optional<std::string_view> csv_cell(const CsvRecords& records, std::size_t row, std::string_view column) {
  auto it = records.columns.find(importers::ascii_lower(column));
  if (it == records.columns.end() || row >= records.rows.size()) return std::nullopt;
  const auto& cells = records.rows[row];
  if (it->second >= cells.size()) return std::nullopt;
  std::string_view v = trim_white_space(cells[it->second]);
  if (v.empty()) return std::nullopt;
  return v;
}

std::expected<std::optional<core::Decimal>, std::string> csv_decimal(const CsvRecords& records, std::size_t row,
                                                                      std::string_view column) {
  auto cell = csv_cell(records, row, column);
  auto d = mt::parse_optional_decimal_cell(cell);
  if (!d) return std::unexpected(std::string(column) + ": " + d.error());
  return *d;
}

std::optional<std::int64_t> csv_i64(const CsvRecords& records, std::size_t row, std::string_view column) {
  auto cell = csv_cell(records, row, column);
  if (!cell) return std::nullopt;
  return parse_i64_text(*cell);
}

std::int64_t server_ms_to_utc(const ServerClock& clock, std::int64_t server_ms) {
  if (!in_calendar(server_ms)) return server_ms;
  return mt::server_time_to_utc(clock, core::utc_ms_to_naive(server_ms));
}

std::optional<std::int64_t> csv_server_time(const CsvRecords& records, std::size_t row, std::string_view ms_column,
                                            std::string_view s_column, const ServerClock& clock) {
  std::optional<std::int64_t> ms;
  if (!ms_column.empty()) {
    auto v = csv_i64(records, row, ms_column);
    if (v && *v > 0) ms = *v;
  }
  if (!ms) {
    auto v = csv_i64(records, row, s_column);
    if (v && *v > 0) ms = saturating_times_1000(*v);
  }
  if (!ms) return std::nullopt;
  return server_ms_to_utc(clock, *ms);
}

core::json::Value csv_raw_object(const std::vector<std::string>& headers, const std::vector<std::string>& row) {
  core::json::Object obj;
  const std::size_t n = std::min(headers.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (row[i].empty()) continue;
    obj.insert(headers[i], core::json::Value::string(row[i]));
  }
  return core::json::Value::object(std::move(obj));
}

std::int64_t parse_ticket(std::optional<std::string_view> text) {
  if (!text) return 0;
  return parse_i64_text(*text).value_or(0);
}

// ---- rows

#define KAVRO_MT_DECIMAL(target, column)                  \
  do {                                                    \
    auto kavro_d = csv_decimal(records, row, column);     \
    if (!kavro_d) return std::unexpected(kavro_d.error()); \
    (target) = std::move(*kavro_d);                       \
  } while (false)

std::expected<mt::Mt5DealRow, std::string> read_mt5_deal_row(const CsvRecords& records, std::size_t row,
                                                             const ServerClock& clock) {
  mt::Mt5DealRow r;
  auto ticket = csv_cell(records, row, "ticket");
  if (!ticket) return std::unexpected(std::string("ticket mancante"));
  r.ticket = std::string(*ticket);
  auto time = csv_server_time(records, row, "time_msc", "time", clock);
  if (!time) return std::unexpected("deal " + r.ticket + ": data mancante");
  r.time = *time;
  r.order = opt_text(csv_cell(records, row, "order"));
  r.position = opt_text(csv_cell(records, row, "position_id"));
  r.type = text_of(csv_cell(records, row, "type"));
  r.entry = opt_text(csv_cell(records, row, "entry"));
  r.symbol = opt_text(csv_cell(records, row, "symbol"));
  KAVRO_MT_DECIMAL(r.volume, "volume");
  KAVRO_MT_DECIMAL(r.price, "price");
  KAVRO_MT_DECIMAL(r.commission, "commission");
  KAVRO_MT_DECIMAL(r.swap, "swap");
  KAVRO_MT_DECIMAL(r.fee, "fee");
  KAVRO_MT_DECIMAL(r.profit, "profit");
  KAVRO_MT_DECIMAL(r.sl, "sl");
  KAVRO_MT_DECIMAL(r.tp, "tp");
  r.reason = opt_text(csv_cell(records, row, "reason"));
  r.comment = opt_text(csv_cell(records, row, "comment"));
  r.raw = csv_raw_object(records.headers, records.rows[row]);
  return r;
}

std::expected<mt::Mt5OrderRow, std::string> read_mt5_order_row(const CsvRecords& records, std::size_t row,
                                                               const ServerClock& clock) {
  mt::Mt5OrderRow r;
  auto ticket = csv_cell(records, row, "ticket");
  if (!ticket) return std::unexpected(std::string("ticket mancante"));
  r.ticket = std::string(*ticket);
  auto setup = csv_server_time(records, row, "time_setup_msc", "time_setup", clock);
  if (!setup) return std::unexpected("ordine " + r.ticket + ": data mancante");
  r.setup_time = *setup;
  r.done_time = csv_server_time(records, row, "time_done_msc", "time_done", clock);
  r.type = text_of(csv_cell(records, row, "type"));
  r.state = opt_text(csv_cell(records, row, "state"));
  auto symbol = csv_cell(records, row, "symbol");
  if (!symbol) return std::unexpected("ordine " + r.ticket + ": simbolo mancante");
  r.symbol = std::string(*symbol);
  std::optional<core::Decimal> initial;
  KAVRO_MT_DECIMAL(initial, "volume_initial");
  r.initial_volume = initial.value_or(core::Decimal::from_i64(0));
  KAVRO_MT_DECIMAL(r.current_volume, "volume_current");
  KAVRO_MT_DECIMAL(r.price, "price_open");
  KAVRO_MT_DECIMAL(r.stop_limit_price, "price_stoplimit");
  KAVRO_MT_DECIMAL(r.sl, "sl");
  KAVRO_MT_DECIMAL(r.tp, "tp");
  r.position = opt_text(csv_cell(records, row, "position_id"));
  r.raw = csv_raw_object(records.headers, records.rows[row]);
  return r;
}

std::expected<mt::Mt5PositionRow, std::string> read_mt5_position_row(const CsvRecords& records, std::size_t row,
                                                                     const ServerClock& clock) {
  mt::Mt5PositionRow r;
  auto id = csv_cell(records, row, "identifier");
  if (!id) id = csv_cell(records, row, "ticket");
  if (!id) return std::unexpected(std::string("identifier mancante"));
  r.id = std::string(*id);
  r.open_time = csv_server_time(records, row, "time_msc", "time", clock);
  r.update_time = csv_server_time(records, row, "time_update_msc", "time_update", clock);
  r.type = text_of(csv_cell(records, row, "type"));
  auto symbol = csv_cell(records, row, "symbol");
  if (!symbol) return std::unexpected("posizione " + r.id + ": simbolo mancante");
  r.symbol = std::string(*symbol);
  std::optional<core::Decimal> volume;
  KAVRO_MT_DECIMAL(volume, "volume");
  if (!volume) return std::unexpected("posizione " + r.id + ": volume mancante");
  r.volume = *volume;
  KAVRO_MT_DECIMAL(r.open_price, "price_open");
  KAVRO_MT_DECIMAL(r.sl, "sl");
  KAVRO_MT_DECIMAL(r.tp, "tp");
  KAVRO_MT_DECIMAL(r.market_price, "price_current");
  KAVRO_MT_DECIMAL(r.swap, "swap");
  KAVRO_MT_DECIMAL(r.profit, "profit");
  return r;
}

std::expected<mt::Mt4OrderRow, std::string> read_mt4_trade_row(const CsvRecords& records, std::size_t row,
                                                              const ServerClock& clock) {
  mt::Mt4OrderRow r;
  auto ticket = csv_cell(records, row, "ticket");
  if (!ticket) return std::unexpected(std::string("ticket mancante"));
  r.ticket = std::string(*ticket);
  const auto op = csv_i64(records, row, "type");
  const std::string type_name = text_of(csv_cell(records, row, "type_name"));
  // The number wins when it is an operation code; the builders read a lone digit as the code.
  r.type = op && *op >= 0 && *op <= 7 ? std::to_string(*op) : type_name;
  r.symbol = opt_text(csv_cell(records, row, "symbol"));
  KAVRO_MT_DECIMAL(r.lots, "lots");
  r.open_time = csv_server_time(records, row, {}, "open_time", clock);
  KAVRO_MT_DECIMAL(r.open_price, "open_price");
  r.close_time = csv_server_time(records, row, {}, "close_time", clock);
  KAVRO_MT_DECIMAL(r.close_price, "close_price");
  KAVRO_MT_DECIMAL(r.sl, "sl");
  KAVRO_MT_DECIMAL(r.tp, "tp");
  KAVRO_MT_DECIMAL(r.commission, "commission");
  KAVRO_MT_DECIMAL(r.swap, "swap");
  KAVRO_MT_DECIMAL(r.profit, "profit");
  r.comment = opt_text(csv_cell(records, row, "comment"));
  r.raw = csv_raw_object(records.headers, records.rows[row]);
  return r;
}

#undef KAVRO_MT_DECIMAL

SymbolMap read_mt_symbols(const CsvRecords& records, std::string_view fallback_currency) {
  SymbolMap out;
  for (std::size_t i = 0; i < records.rows.size(); ++i) {
    auto symbol = csv_cell(records, i, "symbol");
    if (!symbol) continue;
    const auto base = csv_cell(records, i, "currency_base");
    const auto cls = mt::classify_mt_symbol(csv_cell(records, i, "calc_mode"), csv_cell(records, i, "path"), base);
    core::Instrument ins = core::Instrument::make(std::string(*symbol), cls.market, cls.asset_class);
    ins.description = opt_text(csv_cell(records, i, "description"));
    ins.base = opt_text(base);
    ins.quote = opt_text(csv_cell(records, i, "currency_profit"));
    if (auto margin = csv_cell(records, i, "currency_margin")) {
      ins.settle = std::string(*margin);
    } else if (!fallback_currency.empty()) {
      ins.settle = std::string(fallback_currency);
    }
    auto positive = [&](std::string_view column) -> std::optional<core::Decimal> {
      auto d = csv_decimal(records, i, column);
      if (!d || !*d || !(*d)->is_positive()) return std::nullopt;
      return **d;
    };
    if (auto cs = positive("contract_size")) ins.contract_size = *cs;
    if (auto digits = csv_cell(records, i, "digits")) {
      std::string_view d = *digits;
      if (d.starts_with('+')) d.remove_prefix(1);
      const bool all_digits = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (all_digits) {
        auto v = parse_i64_text(d);
        if (v && *v <= std::numeric_limits<std::uint32_t>::max()) ins.price_decimals = static_cast<std::uint32_t>(*v);
      }
    }
    ins.tick_size = positive("tick_size");
    ins.qty_step = positive("volume_step");
    out.insert_or_assign(ins.symbol, std::move(ins));
  }
  return out;
}

}  // namespace kavro::connectors::metatrader
