// A test-only writer of MetaTrader export folders, shaped byte for byte as
// Kavro's MQL programs write them: CR LF lines, a header line on every CSV
// file, text cells quoted only when they hold a comma, a quote or a line
// break, account.json in its fixed layout with each writer's keys in order,
// every file through a temporary file and a move, account.json last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::connectors::metatrader::testing {

namespace fs = std::filesystem;

// E5/E4: the MT5 and MT4 bridge Expert Advisors; S5/S4: the export scripts.
enum class Writer { E5, E4, S5, S4 };

[[nodiscard]] bool is_mt5(Writer w);
[[nodiscard]] bool is_expert(Writer w);

// Column names of each file, in the order the writers put them.
[[nodiscard]] std::span<const std::string_view> deals_columns();
[[nodiscard]] std::span<const std::string_view> orders_columns();
[[nodiscard]] std::span<const std::string_view> positions_columns();
[[nodiscard]] std::span<const std::string_view> mt4_orders_columns();  // history.csv and trades.csv
[[nodiscard]] std::span<const std::string_view> symbols_columns();
[[nodiscard]] std::span<const std::string_view> rates_columns();
[[nodiscard]] std::span<const std::string_view> rates_index_columns();
// The account.json keys a writer produces, in its order (41, 36, 38, 33).
[[nodiscard]] std::vector<std::string_view> account_json_keys(Writer w);

// The ten characters \ / : * ? " < > | and the space as "_".
[[nodiscard]] std::string safe_name(std::string_view text);
// A CSV cell as the writers quote it.
[[nodiscard]] std::string csv_field(std::string_view text);
// A JSON string literal as the writers escape it (control characters as \u00XX).
[[nodiscard]] std::string json_string(std::string_view text);

using Rows = std::vector<std::vector<std::string>>;

struct RatesFile {
  std::string symbol;
  std::string timeframe;  // "H1", "M5", …
  Rows bars;              // time, open, high, low, close, tick_volume, spread, real_volume
};

struct ExportSpec {
  Writer writer = Writer::E5;
  std::int64_t login = 51234;
  std::string server = "Demo-Server";
  std::string company = "Broker Ltd";
  std::string currency = "USD";
  std::int64_t time_gmt = 1'751'364'000;  // 2025-07-01 10:00 UTC
  std::int64_t server_gmt_offset_sec = 10'800;
  std::int64_t history_from = 0;
  // Row files; absent means the file is not written at all.
  std::optional<Rows> deals, orders, positions, history, trades, symbols;
  std::vector<RatesFile> rates;  // with a rates_index.csv when not empty
  bool write_rates_index = true;
  // Raw JSON values replacing a key's value; an empty text drops the key.
  std::map<std::string, std::string, std::less<>> json_override;
  bool bom = false;
};

// Writes the export under root (root/<safe server>_<login>) and returns its folder.
fs::path write_export(const fs::path& root, const ExportSpec& spec);
// The account.json text alone.
[[nodiscard]] std::string account_json_text(const ExportSpec& spec);

}  // namespace kavro::connectors::metatrader::testing
