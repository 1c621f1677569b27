/*
 * Turns the text of an ECB rate file into rate rows, stores rows in one transaction, and reports
 * what is stored and which assets still lack closes. Parsing streams the XML through a handler
 * that remembers the last date seen and stamps it on the rates after it. Functions taking a
 * Connection run SQL and return database errors; those taking an AppContext borrow a reader or
 * writer for the call. The list of assets needing closes depends on the ECB rows already stored,
 * because their quote currencies are struck off it.
 */
#include "kavro/app/fx/fx_rates.hpp"

#include <algorithm>
#include <charconv>

#include "kavro/app/context.hpp"
#include "kavro/connectors/importers/workbook/xml_stream.hpp"
#include "kavro/core/money.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::app {

namespace xml = connectors::importers::workbook;

namespace {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Collects the rates of the Cube elements; the first failure stops the
// stream and is kept.
class EcbHandler final : public xml::XmlHandler {
 public:
  // Refers to the caller's pointer, not to a parser: the parser needs a finished handler, so the
  // pointer is still null here and is filled in afterwards.
  explicit EcbHandler(xml::XmlStream*& stream) : stream_(stream) {}

  void start(xml::XmlName name, const char** attrs) override {
    if (error || name.local != "Cube") return;
    const char* time = xml::xml_attr(attrs, "time");
    const char* currency = xml::xml_attr(attrs, "currency");
    const char* rate = xml::xml_attr(attrs, "rate");
    if (time != nullptr) {
      if (!parse_day_text(time)) return fail("XML BCE: data non valida " + std::string(time));
      // The date outlives its element, as end() does nothing: it applies to the rates that follow
      // until another time attribute replaces it.
      current_date = time;
    }
    if (currency == nullptr || rate == nullptr || !current_date) return;
    // Parsed before the checks below, so a malformed number fails the whole file, while a rate of
    // 0.0000 or a code such as XDRX just drops its own entry.
    auto value = core::parse_decimal(rate);
    if (!value) return fail("XML BCE: " + value.error().display());
    const std::string_view code(currency);
    if (!value->is_positive() || code.size() != 3) return;
    rates.push_back({*current_date, "EUR", ascii_upper(code), *value, "ecb"});
  }
  void end(xml::XmlName) override {}
  void text(std::string_view) override {}

  std::vector<db::FxRate> rates;
  std::optional<std::string> current_date;
  std::optional<AppError> error;

 private:
  void fail(std::string message) {
    error = AppError::invalid_input(message);
    if (stream_ != nullptr) stream_->stop();
  }
  xml::XmlStream*& stream_;
};

}  // namespace

std::optional<core::NaiveDate> parse_day_text(std::string_view text) {
  // The length test comes first because the fixed positions read here and below need ten
  // characters. "2024-02-30" passes this shape and is refused by make_date.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Accepts bare digits, so a sign or a blank is refused; with four digits at most the value stays
  // within 9999 and cannot overflow.
  auto number = [&](std::size_t from, std::size_t len) -> std::optional<std::int32_t> {
    std::int32_t v = 0;
    for (std::size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = number(0, 4);
  auto m = number(5, 2);
  auto d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  return core::make_date(*y, *m, *d);
}

std::expected<std::vector<db::FxRate>, AppError> parse_ecb_xml(std::string_view text) {
  xml::XmlStream* stream = nullptr;
  EcbHandler handler(stream);
  // One rate per "rate" attribute at most: sizing the list once spares the
  // copies and page faults of repeated growth on a full history.
  std::size_t expected = 0;
  // A sizing hint with no say in the result: a stray "rate=" reserves too much, and an attribute
  // written "rate =" is missed and merely lets the list grow.
  for (std::size_t at = text.find("rate="); at != std::string_view::npos; at = text.find("rate=", at + 5)) ++expected;
  handler.rates.reserve(expected);
  xml::XmlStream parser(handler);
  stream = &parser;
  // Large files go in slices so a single feed never has to index past 2 GiB.
  constexpr std::size_t kSlice = std::size_t{1} << 24;
  bool fed = true;
  // A text of 40 MiB goes in as 16, 16 and 8 MiB, substr cutting the last slice short. An empty
  // text skips the loop and is left to finish() to refuse.
  for (std::size_t at = 0; fed && at < text.size() && !handler.error; at += kSlice) {
    fed = parser.feed(text.substr(at, kSlice));
  }
  // Checked before finish(), so the precise message about a date or number wins over the parser's
  // own view of a stream that was stopped.
  if (handler.error) return std::unexpected(*handler.error);
  auto finished = parser.finish();
  if (!finished) return std::unexpected(AppError::invalid_input("XML BCE non valido: " + finished.error()));
  if (handler.rates.empty()) return std::unexpected(AppError::invalid_input("il file BCE non contiene tassi"));
  return std::move(handler.rates);
}

db::DbResult<std::pair<std::uint64_t, std::optional<std::string>>> fx_rate_stats(db::Connection& conn) {
  KAVRO_TRY(auto count, conn.query_row("SELECT count(*) FROM fx_rates",
                                       [](const db::Statement& r) { return r.col_i64(0); }));
  KAVRO_TRY(auto latest, db::fx_latest_date(conn, "ecb"));
  return std::pair{static_cast<std::uint64_t>(count), std::move(latest)};
}

std::expected<FxStatus, AppError> fx_status_report(AppContext& ctx) {
  auto stats = ctx.with_reader([](db::Connection& c) { return fx_rate_stats(c); });
  if (!stats) return std::unexpected(AppError::from_db(stats.error()));
  return FxStatus{stats->first, std::move(stats->second), std::string(kEcbAttribution)};
}

db::DbResult<std::vector<std::string>> list_ecb_quote_currencies(db::Connection& conn) {
  return conn.query_map("SELECT DISTINCT quote FROM fx_rates WHERE source = 'ecb'",
                        [](const db::Statement& r) { return r.col_text(0); });
}

db::DbResult<std::vector<NeededSpan>> fx_needed_spans(db::Connection& conn) {
  // A trade counts at its opening and at its close, or twice at its opening while it has no close
  // time; the duplicate leaves min and max unchanged. upper() runs before the grouping, so "btc"
  // and "BTC" share one span.
  return conn.query_map(
      "SELECT asset, min(t), max(t) FROM ( SELECT upper(pnl_currency) AS asset, open_time AS t FROM trades UNION ALL "
      "SELECT upper(pnl_currency), coalesce(close_time, open_time) FROM trades UNION ALL SELECT upper(fee_asset), "
      "time FROM executions WHERE fee_asset IS NOT NULL ) WHERE asset IS NOT NULL AND asset <> '' GROUP BY asset",
      [](const db::Statement& r) -> db::DbResult<NeededSpan> {
        KAVRO_TRY(auto asset, r.col_text(0));
        KAVRO_TRY(auto first, r.col_i64(1));
        KAVRO_TRY(auto last, r.col_i64(2));
        return NeededSpan{std::move(asset), first, last};
      });
}

std::expected<std::vector<NeededSpan>, AppError> assets_needing_closes(AppContext& ctx) {
  auto quotes = ctx.with_reader([](db::Connection& c) { return list_ecb_quote_currencies(c); });
  if (!quotes) return std::unexpected(AppError::from_db(quotes.error()));
  // EUR is the base of the ECB rows and so is not among their quotes. USD is added so that it
  // stays excluded even before an ECB file is stored.
  quotes->push_back("EUR");
  quotes->push_back("USD");
  auto spans = ctx.with_reader([](db::Connection& c) { return fx_needed_spans(c); });
  if (!spans) return std::unexpected(AppError::from_db(spans.error()));
  std::vector<NeededSpan> out;
  for (auto& span : *spans) {
    if (std::find(quotes->begin(), quotes->end(), span.asset) != quotes->end()) continue;
    if (engine::is_usd_stablecoin(span.asset)) continue;
    out.push_back(std::move(span));
  }
  return out;
}

db::DbResult<std::map<std::string, core::Decimal>> stored_daily_closes(db::Connection& conn, std::string_view asset) {
  struct Row {
    std::string date;
    std::string rate;
  };
  KAVRO_TRY(auto rows, conn.query_map(
                           "SELECT date, rate FROM fx_rates WHERE base = ?1 AND quote = 'USDT' AND source LIKE "
                           "'%-1d-close'",
                           [](const db::Statement& r) -> db::DbResult<Row> {
                             KAVRO_TRY(auto date, r.col_text(0));
                             KAVRO_TRY(auto rate, r.col_text(1));
                             return Row{std::move(date), std::move(rate)};
                           },
                           asset));
  std::map<std::string, core::Decimal> out;
  for (auto& row : rows) {
    auto value = core::parse_decimal(row.rate);
    std::optional<core::Decimal> rate = value ? std::optional(*value) : std::nullopt;
    // Second try for text in exponent form, such as "1e-7", when the first parser refuses it.
    // Other unreadable text gets no second try and its row is skipped.
    if (!rate && row.rate.find_first_of("eE") != std::string::npos) rate = core::Decimal::parse(row.rate);
    if (!rate) continue;
    out.insert_or_assign(std::move(row.date), *rate);
  }
  return out;
}

db::DbResult<std::map<std::string, core::Decimal>> with_reader_crypto_closes(AppContext& ctx, std::string_view asset) {
  return ctx.with_reader([&](db::Connection& c) { return stored_daily_closes(c, asset); });
}

db::DbResult<std::uint64_t> write_fx_rates_txn(AppContext& ctx, std::span<const db::FxRate> rates) {
  return ctx.with_writer([&](db::Connection& c) -> db::DbResult<std::uint64_t> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY(auto written, db::fx_rates_upsert(c, rates));
    // Last step on purpose: a failed upsert returns before the commit, so no partial set of rates
    // is committed.
    KAVRO_TRY_VOID(txn.commit());
    return written;
  });
}

}  // namespace kavro::app
