/*
 * Links an IBKR account through the Flex Web Service and copies its history into a SyncSink. Both
 * check and sync begin with set_up, which turns the request's credentials and settings into a
 * client and a time zone; then they fetch a statement, parse it and test its accounts before using
 * the rest. sync walks through date windows in order and hands over a window's records before it
 * commits the state for that window, so an interrupted run resumes from the last commit. Two
 * stored keys carry state between runs: the cursor and the list of windows still due.
 */
#include "kavro/connectors/providers/ibkr/connector.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::ibkr {
namespace {

namespace flex = importers::flex;
using core::NaiveDate;

// Stored key whose value is the last day of the ordinary window committed most recently. Under
// another name the old cursor would not be found, and sync would start again from history_start or
// the floor.
constexpr std::string_view kCursor = "flex:to";
constexpr std::string_view kStage = "Report Flex IBKR";
constexpr std::string_view kDefaultZone = "America/New_York";

// `element` is compared with the report's section names without regard to case; `shown` appears
// only in the warning text.
struct Section {
  std::string_view element;
  std::string_view shown;
};
// Despite the name, a missing section fails nothing: check adds a warning for it and still returns
// ok.
constexpr Section kRequiredSections[] = {
    {"AccountInformation", "Account Information"},
    {"Trades", "Trades"},
    {"OpenPositions", "Open Positions"},
    {"CashTransactions", "Cash Transactions"},
    {"EquitySummaryInBase", "Net Asset Value (NAV) in Base"},
    {"ConversionRates", "Currency Conversion Rate"},
};

// Goes through a day count, so month ends and leap days need no special care: 2024-02-28 plus 2
// gives 2024-03-01. A negative count goes back.
NaiveDate add_days(const NaiveDate& d, std::int64_t days) { return core::civil_from_days(core::days_from_civil(d) + days); }

std::string day_text(const NaiveDate& d) { return core::format_day_key(d); }

// "%Y-%m-%d" exactly; anything else is no date.
std::optional<NaiveDate> read_day(std::string_view s) {
  // The length test has to come first: it keeps s[4], s[7] and the reads in `num` inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      // Digits only, so a padded "2025- 3-09" is refused although its length and dashes fit.
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d) return std::nullopt;
  // `num` lets a month of 13 through; the range is left to make_date.
  return core::make_date(*y, *m, *d);
}

void warn_and_keep(SyncSink& sink, std::vector<std::string>& kept, std::string text) {
  kept.push_back(text);
  sink.warn(std::move(text));
}

// The report's fixed remarks on how IBKR writes it: shown, but no data goes
// unread for them, so they leave the run `ok`.
bool is_flex_notice(std::string_view text) {
  return text.starts_with("IBKR: il P&L realizzato riportato (Realized PNL) include le commissioni") ||
         text.starts_with("Righe ignorate per livello di dettaglio non usato da Kavro:");
}

// The text lands in two lists: `kept`, which sync returns as stats.warnings, and stats.notices,
// which marks it as harmless.
void notice_and_keep(SyncSink& sink, SyncStats& stats, std::vector<std::string>& kept, std::string text) {
  kept.push_back(text);
  stats.notices.push_back(text);
  sink.notice(std::move(text));
}

// Windows IBKR answered with code 1003 ("Statement is not available"),
// asked again on every run until they answer: [["from","to"], ...].
constexpr std::string_view kDueKey = "flex:due";

using Window = std::pair<NaiveDate, NaiveDate>;

// Reads what due_json wrote. A missing or non-array value gives an empty list, and a malformed or
// reversed pair is dropped on its own, so one bad entry does not cost the others.
std::vector<Window> read_due(const std::optional<core::json::Value>& stored) {
  std::vector<Window> out;
  const auto* list = stored ? stored->as_array() : nullptr;
  if (list == nullptr) return out;
  for (const auto& w : *list) {
    const auto* pair = w.as_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) continue;
    auto from = read_day(*(*pair)[0].as_string());
    auto to = read_day(*(*pair)[1].as_string());
    if (from && to && *from <= *to) out.emplace_back(*from, *to);
  }
  return out;
}

// The days must stay in the form read_day accepts, or read_due would silently drop the windows on
// the next run.
core::json::Value due_json(const std::vector<Window>& due) {
  core::json::Array out;
  for (const auto& [from, to] : due) {
    core::json::Array pair;
    pair.push_back(core::json::Value::string(day_text(from)));
    pair.push_back(core::json::Value::string(day_text(to)));
    out.push_back(core::json::Value::array(std::move(pair)));
  }
  return core::json::Value::array(std::move(out));
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

// Trouble with the token is reported as invalid credentials, trouble with the Query ID as a
// configuration error. The result holds its own copies, so it does not depend on the credential
// map.
std::expected<FlexCredentials, ConnectorError> read_flex_credentials(
    const std::optional<security::CredentialMap>& credentials) {
  if (!credentials) return std::unexpected(ConnectorError::invalid_credentials("token Flex e Query ID mancanti"));
  const security::SecretString* token = credentials->get("token");
  if (token == nullptr || token->size() == 0) {
    return std::unexpected(ConnectorError::invalid_credentials("token Flex mancante"));
  }
  const security::SecretString* query = credentials->get("queryId");
  if (query == nullptr || query->size() == 0) {
    return std::unexpected(ConnectorError::config("Query ID della Flex Query mancante"));
  }
  const std::string_view q = query->view();
  // all_of is true for an empty text, which is why the size test above has to come first. A stray
  // blank, as in "123 ", is refused too.
  if (!std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(
        ConnectorError::config(fmt::format("Query ID non valido: '{}' (deve contenere solo cifre)", q)));
  }
  return FlexCredentials{security::SecretString(token->view()), std::string(q)};
}

// A setting that is absent or not a string falls back to the default zone with explicit_ false,
// which makes check add a warning. A string that names no zone exactly is an error, since a wrong
// zone could shift records to another day.
std::expected<FlexZone, ConnectorError> flex_time_zone(const core::json::Value& settings) {
  if (settings.is_object()) {
    const core::json::Value* v = settings.find("flexTimezone");
    if (v != nullptr && v->is_string()) {
      const std::string_view name = *v->as_string();
      auto zone = core::TimeZone::from_name(name);
      // Exact names only: the zone table may resolve other spellings.
      if (!zone || zone->name() != name) {
        return std::unexpected(ConnectorError::config(fmt::format("fuso orario Flex non valido: '{}'", name)));
      }
      return FlexZone{*zone, true};
    }
  }
  auto zone = core::TimeZone::from_name(kDefaultZone);
  return FlexZone{zone ? *zone : core::TimeZone::utc(), false};
}

// Translates the Kavro account into parser options. Fields the account leaves empty keep the
// parser's defaults.
flex::FlexParseOptions flex_parse_options(const db::Account& account, const core::TimeZone& zone) {
  flex::FlexParseOptions o;
  // An empty reference counts as blank here, because all_of holds for no characters. Without an
  // account_id, check_flex_accounts accepts a report only if it names fewer than two accounts.
  if (account.external_ref &&
      !std::all_of(account.external_ref->begin(), account.external_ref->end(),
                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; })) {
    o.account_id = account.external_ref;
  }
  if (!account.base_currency.empty()) o.base_currency = account.base_currency;
  o.time_zone = zone;
  o.source = core::SourceKind::Api;
  return o;
}

// Keeps one account's data from being filed under another. With reports for U1 and U2, the
// reference "u2" passes, "U3" fails, and no reference at all fails because the choice would be a
// guess.
std::expected<void, ConnectorError> check_flex_accounts(const flex::FlexReport& report,
                                                         const flex::FlexParseOptions& options) {
  const auto& ids = report.account_ids;
  const std::string text = joined(ids, ", ");
  if (options.account_id) {
    // A report that names no account cannot contradict the reference, so it passes.
    if (ids.empty()) return {};
    for (const auto& id : ids) {
      if (ascii_iequal(id, *options.account_id)) return {};
    }
    return std::unexpected(ConnectorError::config(
        fmt::format("il conto {} non è presente nella Flex Query (conti trovati: {})", *options.account_id, text)));
  }
  if (ids.size() < 2) return {};
  return std::unexpected(ConnectorError::config(fmt::format(
      "la Flex Query contiene più conti ({}): indica il conto IBKR da usare nel riferimento esterno del conto Kavro",
      text)));
}

// Windows follow each other without gap or overlap, oldest first; the result is empty when `from`
// is after `to`.
std::vector<std::pair<NaiveDate, NaiveDate>> flex_windows(NaiveDate from, NaiveDate to) {
  std::vector<std::pair<NaiveDate, NaiveDate>> out;
  while (from <= to) {
    // Both ends count, so adding 364 makes 365 days: from 2023-01-01 the window ends on 2023-12-31
    // and the next starts on 2024-01-01. In that leap year it ends on 2024-12-30.
    const NaiveDate end = std::min(to, add_days(from, 364));
    out.emplace_back(from, end);
    from = add_days(end, 1);
  }
  return out;
}

// The client sits behind a pointer because it holds a mutex and cannot be moved, while Setup is
// returned by value.
struct FlexConnector::Setup {
  FlexCredentials credentials;
  FlexZone zone;
  std::unique_ptr<FlexClient> client;
};

FlexConnector::FlexConnector(std::optional<std::string> base_url, FlexTiming timing, WallClock clock,
                             std::shared_ptr<net::NetTimer> timer)
    : base_url_(std::move(base_url)), timing_(timing), clock_(std::move(clock)), timer_(std::move(timer)) {}

// The result is dereferenced without a test, so the catalogue must keep an entry with this id.
const ProviderDescriptor& FlexConnector::descriptor() const { return *connector_descriptor("ibkr-flex"); }

// Stops at the first failure, before any request is sent: credentials, then time zone, then
// network client.
std::expected<FlexConnector::Setup, ConnectorError> FlexConnector::set_up(const SyncRequest& request) const {
  auto creds = read_flex_credentials(request.credentials);
  if (!creds) return std::unexpected(std::move(creds).error());
  auto zone = flex_time_zone(request.account.settings);
  if (!zone) return std::unexpected(std::move(zone).error());
  std::optional<std::string_view> base;
  if (base_url_) base = *base_url_;
  auto net = build_provider_client(net::flex_policy(), base, {});
  if (!net) return std::unexpected(std::move(net).error());
  if (timer_) net->timer = timer_;
  // Taken before `*net` is moved away below. The network layer and the FlexClient thus share one
  // timer, so an injected one governs the waits of both.
  auto timer = net->timer ? net->timer : net::system_timer();
  auto client = std::make_unique<FlexClient>(creds->token.view(), timing_, std::move(*net), std::move(timer));
  return Setup{std::move(*creds), *zone, std::move(client)};
}

std::expected<CredentialCheck, ConnectorError> FlexConnector::check(const SyncRequest& request) {
  auto setup = set_up(request);
  if (!setup) return std::unexpected(std::move(setup).error());
  const auto options = flex_parse_options(request.account, setup->zone.zone);
  // "Today" is the date in the report zone, which near midnight may differ from the date on this
  // PC.
  const NaiveDate today = core::local_date_of_ms(now_ms(clock_), setup->zone.zone);
  auto body = flex_fetch_statement(*setup->client, setup->credentials.query_id, add_days(today, -6), today, nullptr);
  if (!body) return std::unexpected(std::move(body).error());
  auto report = flex::parse_flex_statement_xml(*body, options);
  if (!report) return std::unexpected(std::move(report).error());
  if (auto ok = check_flex_accounts(*report, options); !ok) return std::unexpected(std::move(ok).error());

  CredentialCheck c;
  c.ok = true;
  KeyPermissions p;
  // These permissions are fixed values, not read from the reply.
  p.raw_permissions = {"flex_web_service"};
  p.can_read = true;
  p.can_trade = false;
  p.can_withdraw = false;
  p.can_transfer = false;
  p.notes = {"Il token Flex permette solo di generare e scaricare report preconfigurati.",
             "Il token scade (da 6 ore a 1 anno) e può essere limitato a un indirizzo IP."};
  c.permissions = std::move(p);
  for (const auto& s : report->statements) {
    // The first statement that has a value wins, separately for each field.
    if (!c.external_ref && s.account_id) c.external_ref = s.account_id;
    if (!c.base_currency && s.base_currency) c.base_currency = s.base_currency;
  }
  c.position_mode = core::PositionMode::Netting;
  c.warnings = report->warnings;
  for (const auto& section : kRequiredSections) {
    const bool present = std::any_of(report->sections.begin(), report->sections.end(),
                                     [&](const std::string& s) { return ascii_iequal(s, section.element); });
    if (!present) {
      c.warnings.push_back(fmt::format(
          "La Flex Query non contiene la sezione '{}': aggiungila per avere dati completi.", section.shown));
    }
  }
  if (!setup->zone.explicit_) {
    c.warnings.push_back(fmt::format(
        "Fuso orario dei report Flex assunto {} (non documentato da IBKR): verificalo su un'operazione nota.",
        kDefaultZone));
  }
  return c;
}

// Windows are handled strictly in order, since each commit of the cursor claims the days up to its
// window's end. An error return leaves the earlier commits in place.
std::expected<SyncStats, ConnectorError> FlexConnector::sync(const SyncRequest& request, SyncSink& sink) {
  auto setup = set_up(request);
  if (!setup) return std::unexpected(std::move(setup).error());
  const auto options = flex_parse_options(request.account, setup->zone.zone);
  const core::TimeZone& zone = setup->zone.zone;
  SyncStats stats;
  stats.streams = {"flex"};
  std::vector<std::string> warnings;
  bool partial = false;

  const NaiveDate today = core::local_date_of_ms(now_ms(clock_), zone);
  // First of January four years back: on 2025-03-10 the floor is 2021-01-01.
  const NaiveDate floor{today.year - 4, 1, 1};
  std::optional<NaiveDate> cursor;
  if (!request.full) {
    // A cursor that is no valid day counts as none, so the run starts like a first one.
    if (auto v = sink.cursor(kCursor); v && v->is_string()) cursor = read_day(*v->as_string());
  }
  NaiveDate start = floor;
  if (cursor) {
    // Reads the week before the cursor again, which picks up rows that arrived late: a cursor of
    // 2025-03-10 starts at 2025-03-03.
    start = add_days(*cursor, -7);
  } else if (request.history_start) {
    start = core::local_date_of_ms(*request.history_start, zone);
  }
  if (start < floor) {
    // The notice is for a user who asked for more history than there is; an old cursor is moved up
    // to the floor without one.
    if (!cursor && request.history_start) {
      notice_and_keep(sink, stats, warnings,
                      "IBKR: lo storico Flex è disponibile solo per i quattro anni solari precedenti e l'anno in corso.");
    }
    start = floor;
  }
  // Windows left due by an earlier run come first; one that still has no
  // report stays due (with its warning), so the cursor never skips its year.
  std::vector<Window> due;
  if (!request.full) due = read_due(sink.cursor(kDueKey));
  // Windows that ended before the floor are given up, or they would be asked for on every run.
  std::erase_if(due, [&](const Window& w) { return w.second < floor; });
  const std::size_t due_count = due.size();
  // A copy, because the loop changes `due` while it walks `windows`. The first due_count entries
  // are the old ones, so the index alone tells them apart.
  std::vector<Window> windows = due;
  for (auto& w : flex_windows(start, today)) windows.push_back(w);
  const std::uint64_t n = windows.size();
  auto commit_due = [&]() { return sink.commit(std::pair{std::string(kDueKey), due_json(due)}); };
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto [from, to] = windows[i];
    const bool was_due = i < due_count;
    const bool last = i + 1 == n;
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    sink.progress(std::string(kStage), i, n);
    auto body = flex_fetch_statement(*setup->client, setup->credentials.query_id, from, to, &sink);
    if (!body) {
      // Before the last window, 1003 means a gap: warn and go on. On the last window it ends the
      // run like any other error.
      if (body.error().kind == ConnectorError::Kind::Provider && body.error().code == "1003" && !last) {
        warn_and_keep(sink, warnings,
                      fmt::format("IBKR: nessun report disponibile dal {} al {}.", day_text(from), day_text(to)));
        // A window from the old list is already in `due`. A new one is stored before the next
        // window can move the cursor past it; the other way round, a stop in between would lose
        // these days.
        if (!was_due) {
          due.emplace_back(from, to);
          if (auto c = commit_due(); !c) return std::unexpected(std::move(c).error());
        }
        continue;
      }
      return std::unexpected(std::move(body).error());
    }
    auto report = flex::parse_flex_statement_xml(*body, options);
    // Frees the XML before the records are handed over, so the report must not point into it.
    body->clear();
    body->shrink_to_fit();
    if (!report) return std::unexpected(std::move(report).error());
    if (auto ok = check_flex_accounts(*report, options); !ok) return std::unexpected(std::move(ok).error());
    for (auto& w : report->warnings) {
      if (is_flex_notice(w)) {
        notice_and_keep(sink, stats, warnings, w);
      } else {
        warn_and_keep(sink, warnings, w);
      }
    }
    // Dropped rows do not stop the run, but they lower its quality to Partial. The warning gives
    // the full count and at most five reasons.
    if (!report->row_errors.empty()) {
      partial = true;
      std::vector<std::string> first;
      for (std::size_t k = 0; k < report->row_errors.size() && k < 5; ++k) first.push_back(report->row_errors[k].reason);
      warn_and_keep(sink, warnings,
                    fmt::format("IBKR {}–{}: {} righe scartate ({})", day_text(from), day_text(to),
                                report->row_errors.size(), joined(first, "; ")));
    }
    for (auto& f : report->aside_fills) sink.set_aside_fill(std::move(f));
    // Counted here because `step` moves these vectors out of the report.
    stats.executions += report->executions.size();
    stats.ledger += report->ledger.size();
    // Returns at the first refusal. The commit comes last, so the cursor cannot pass records the
    // sink did not take.
    auto step = [&]() -> std::expected<void, ConnectorError> {
      if (auto r = sink.add_instruments(std::move(report->instruments)); !r) return r;
      if (auto r = sink.add_executions(std::move(report->executions)); !r) return r;
      if (auto r = sink.add_ledger(std::move(report->ledger)); !r) return r;
      for (auto& e : report->equity) {
        if (auto r = sink.add_equity(std::move(e)); !r) return r;
      }
      if (auto r = sink.add_fx_rates(std::move(report->fx_rates)); !r) return r;
      // Positions are a state, not a history, so those of earlier windows are left out.
      if (last) {
        if (auto r = sink.set_positions("flex", std::move(report->positions)); !r) return r;
      }
      if (was_due) {
        // Answered at last: it leaves the due list with its records.
        std::erase(due, Window{from, to});
        return commit_due();
      }
      // Reached only by ordinary windows: an old due window would set the cursor back to its own
      // end.
      return sink.commit(std::pair{std::string(kCursor), core::json::Value::string(day_text(to))});
    };
    if (auto r = step(); !r) return std::unexpected(std::move(r).error());
  }
  sink.progress(std::string(kStage), n, n);
  stats.requests = setup->client->requests();
  stats.warnings = std::move(warnings);
  // A window without a report is a hole in the history, even if every row that came was read.
  if (!due.empty()) partial = true;
  stats.history_quality = partial ? core::DataQuality::Partial : core::DataQuality::Complete;
  return stats;
}

}  // namespace kavro::connectors::ibkr
