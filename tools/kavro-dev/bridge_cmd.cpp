// kavro-dev bridge: the MetaTrader bridge's terminal and export work over
// the real folders ($APPDATA as the Parts lay it out), and a writer of sample
// export folders shaped as the terminal writes them, for the checks.
//
//   kavro-dev bridge terminals
//   kavro-dev bridge install DATADIR
//   kavro-dev bridge scan PLATFORM [FOLDER]
//   kavro-dev bridge save-script PLATFORM expert|export PATH
//   kavro-dev bridge write-export ROOT [--writer e5|e4|s5|s4] [--login N] [--server S] [--time-gmt SECONDS]
//   kavro-dev bridge validate-export FOLDER [--writer e5|e4|s5|s4]   a line per deviation, else ok
//   kavro-dev bridge clock CLOCK SERVER_MS...     one line per time: the UTC ms of a server time
//   kavro-dev bridge offset CLOCK UTC_MS...       one line per instant: the clock's offset in seconds
//   kavro-dev bridge suggest OFFSET_SEC UTC_MS... one JSON array of suggestions per pair
#include <charconv>
#include <cstdio>
#include <string>

#include "kavro/app/bridge/exports.hpp"
#include "kavro/app/bridge/terminals.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/providers/metatrader/files.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_validator.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"
#include "kavro/core/time.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace tw = connectors::metatrader::testing;

// Writes by length instead of through a format, so a percent sign in the text is printed as it is.
// The constant 0 lets a command return this call directly as its exit code.
int print_json(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// Errors from the app layer are shown as their JSON object, while usage mistakes in this group are
// plain text.
int fail_app(const app::AppError& e) { return dev_fail(e.to_json()); }

int terminals(Args) { return print_json(results::to_json(app::scan_terminals())); }

int install(Args a) {
  if (a.size() != 1) return dev_fail("usage: kavro-dev bridge install DATADIR");
  auto r = app::install_bridge(a[0]);
  if (!r) return fail_app(r.error());
  return print_json(results::to_json(*r));
}

int scan(Args a) {
  if (a.empty() || a.size() > 2) return dev_fail("usage: kavro-dev bridge scan PLATFORM [FOLDER]");
  // Without FOLDER the reader gets an empty optional, not an empty path, so it can tell "not
  // given" from a given folder.
  std::optional<std::string> folder;
  if (a.size() == 2) folder = std::string(a[1]);
  auto r = app::read_bridge_account(a[0], folder, core::now_ms());
  if (!r) return fail_app(r.error());
  return print_json(results::to_json(*r));
}

int save_script(Args a) {
  // The middle word is checked here against both spellings, which lets the choice of script below
  // treat anything that isn't "expert" as "export".
  if (a.size() != 3 || (a[1] != "expert" && a[1] != "export")) {
    return dev_fail("usage: kavro-dev bridge save-script PLATFORM expert|export PATH");
  }
  auto p = app::parse_mt_platform(a[0]);
  if (!p) return fail_app(p.error());
  const auto script = a[1] == "expert" ? app::bridge_ea_source(*p) : app::export_script_source(*p);
  auto saved = app::save_bridge_script(script, a[2]);
  if (!saved) return fail_app(saved.error());
  return dev_ok(*saved);
}

// Accepts a whole decimal integer or nothing: "12s", "+5" and an empty text give nullopt. A minus
// sign is allowed, which suggest needs for clocks behind UTC, such as -18000.
std::optional<std::int64_t> number(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A small account: a deposit, a closed EURUSD trade with its orders (stop
// loss and take profit on the entry), an open position and hourly bars
// (MT5); or the same history as MT4 rows.
tw::ExportSpec sample(tw::Writer writer) {
  // Login, server and time_gmt are not set here; they keep the defaults of ExportSpec unless
  // write_export replaces them.
  tw::ExportSpec s;
  s.writer = writer;
  // Cells are ready-made text in column order, so adding or dropping one shifts all those after
  // it. Only the last cell depends on the platform: a mode name for MT5, "0" for MT4.
  s.symbols = tw::Rows{{"EURUSD", "Euro vs US Dollar", "Forex\\Majors\\EURUSD", "5", "0.00001", "100000.00000000",
                        "0.00001", "1.00000000", "0.01000000", "100.00000000", "0.01000000", "EUR", "USD", "EUR",
                        tw::is_mt5(writer) ? "SYMBOL_CALC_MODE_FOREX" : "0"}};
  if (tw::is_mt5(writer)) {
    // The rows refer to each other by number: deals 1001 and 1002 share position 701 and name
    // orders 501 and 502 below. Each time stands twice, in seconds and in milliseconds (1751364000
    // and 1751364000123), and the two must agree. The profit fits the prices: 1.00 lot of 100000
    // times a rise of 0.01000 is 1000.00.
    s.deals = tw::Rows{
        {"1000", "0", "0", "1751270000", "1751270000000", "DEAL_TYPE_BALANCE", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT",
         "", "0.00000000", "0.00000000", "0.00", "0.00", "0.00", "10000.00", "0.00000000", "0.00000000", "0", "Deposit",
         ""},
        {"1001", "501", "701", "1751364000", "1751364000123", "DEAL_TYPE_BUY", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT",
         "EURUSD", "1.00000000", "1.10000", "-3.50", "0.00", "0.00", "0.00", "0.00000", "0.00000", "0", "", ""},
        {"1002", "502", "701", "1751367600", "1751367600000", "DEAL_TYPE_SELL", "DEAL_ENTRY_OUT", "DEAL_REASON_TP",
         "EURUSD", "1.00000000", "1.11000", "-3.50", "-0.20", "0.00", "1000.00", "0.00000", "1.11000", "0",
         "[tp 1.11000]", ""}};
    // The order numbers, fill times, prices and position 701 repeat those of the deals, so a
    // change to one list has to be made in the other.
    s.orders = tw::Rows{
        {"501", "1751363990", "1751363990000", "1751364000", "1751364000123", "ORDER_TYPE_BUY", "ORDER_STATE_FILLED",
         "ORDER_REASON_CLIENT", "EURUSD", "1.00000000", "0.00000000", "1.10000", "1.09500", "1.11000", "1.10000",
         "0.00000", "701", "0", "0", ""},
        {"502", "1751367600", "1751367600000", "1751367600", "1751367600000", "ORDER_TYPE_SELL", "ORDER_STATE_FILLED",
         "ORDER_REASON_TP", "EURUSD", "1.00000000", "0.00000000", "1.11000", "0.00000", "0.00000", "1.11000",
         "0.00000", "701", "0", "0", ""}};
    s.positions = tw::Rows{{"801", "801", "1751368000", "1751368000000", "1751368100000", "POSITION_TYPE_SELL",
                            "EURUSD", "0.50000000", "1.11200", "0.00000", "0.00000", "1.11100", "0.00", "5.00", "0",
                            ""}};
  } else {
    // MT4 has no separate deals, so one row holds both the opening and the closing of the trade.
    // Its commission of -7.00 is the sum of the two -3.50 deals in the MT5 rows; swap and profit
    // are the same.
    s.history = tw::Rows{
        {"10", "6", "other_6", "", "0.00000000", "1751270000", "0.00000000", "1751270000", "0.00000000", "0.00000000",
         "0.00000000", "0.00000000", "0.00000000", "10000.00000000", "0", "Deposit", "0"},
        {"123", "0", "buy", "EURUSD", "1.00000000", "1751364000", "1.10000", "1751367600", "1.11000", "1.09500",
         "1.11000", "-7.00000000", "-0.20000000", "1000.00000000", "0", "[tp]", "0"}};
    // A trade that is still open has "0" as its closing time, and is listed here instead of in the
    // history.
    s.trades = tw::Rows{{"130", "1", "sell", "EURUSD", "0.50000000", "1751368000", "1.11200", "0", "1.11100",
                         "0.00000", "0.00000", "0.00000000", "0.00000000", "5.00000000", "0", "", "0"}};
  }
  tw::Rows bars;
  // Bars open at 1751328000 and every 3600 seconds after it, the last at 1751497200. The trade's
  // opening time, 1751364000, is the start of bar 10 and its closing time that of bar 11.
  for (int i = 0; i < 48; ++i) {
    const double p = 1.1 + 0.0005 * i;
    // Five decimals match the digits in the symbol row. The close is 0.0003 above the open, the
    // high 0.0008 above and the low 0.0006 below, so open and close stay between low and high in
    // each bar.
    char o[32], h[32], l[32], c[32];
    std::snprintf(o, sizeof o, "%.5f", p);
    std::snprintf(h, sizeof h, "%.5f", p + 0.0008);
    std::snprintf(l, sizeof l, "%.5f", p - 0.0006);
    std::snprintf(c, sizeof c, "%.5f", p + 0.0003);
    bars.push_back({std::to_string(1751328000 + 3600 * i), o, h, l, c, "120", "3", "0"});
  }
  s.rates = {{"EURUSD", "H1", std::move(bars)}};
  return s;
}

int write_export(Args a) {
  if (a.empty()) {
    return dev_fail("usage: kavro-dev bridge write-export ROOT [--writer e5|e4|s5|s4] [--login N] [--server S] "
                    "[--time-gmt SECONDS]");
  }
  tw::Writer writer = tw::Writer::E5;
  std::optional<std::int64_t> login, time_gmt;
  std::optional<std::string> server;
  // ROOT is the first argument; after it come option and value pairs, and a repeated option
  // replaces the earlier one.
  for (std::size_t i = 1; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return dev_fail("missing value for " + std::string(a[i]));
    const std::string_view v = a[i + 1];
    if (a[i] == "--writer") {
      if (v == "e5") writer = tw::Writer::E5;
      else if (v == "e4") writer = tw::Writer::E4;
      else if (v == "s5") writer = tw::Writer::S5;
      else if (v == "s4") writer = tw::Writer::S4;
      else return dev_fail("writer: e5, e4, s5 or s4");
    } else if (a[i] == "--login") {
      login = number(v);
      if (!login) return dev_fail("login: an integer");
    } else if (a[i] == "--time-gmt") {
      time_gmt = number(v);
      if (!time_gmt) return dev_fail("time-gmt: seconds");
    } else if (a[i] == "--server") {
      server = std::string(v);
    } else {
      return dev_fail("unknown option " + std::string(a[i]));
    }
  }
  // The sample is built only after all options are read, because the writer decides which row
  // lists are filled. The overrides change just these three fields: --time-gmt does not move the
  // times of the trades or bars.
  tw::ExportSpec spec = sample(writer);
  if (login) spec.login = *login;
  if (server) spec.server = *server;
  if (time_gmt) spec.time_gmt = *time_gmt;
  return dev_ok(tw::write_export(std::string(a[0]), spec).string());
}

std::optional<connectors::importers::ServerTimezone> clock_arg(std::string_view text) {
  return connectors::importers::parse_server_utc_offset(text);
}

int clock(Args a) {
  if (a.size() < 2) return dev_fail("usage: kavro-dev bridge clock CLOCK SERVER_MS...");
  auto c = clock_arg(a[0]);
  if (!c) return dev_fail("server clock not understood: " + std::string(a[0]));
  // Results are printed as they are computed, so a bad third time fails after two lines are
  // already out.
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto ms = number(a[i]);
    if (!ms) return dev_fail("not milliseconds: " + std::string(a[i]));
    // int64_t is plain long on some platforms, so the cast makes the argument match %lld.
    std::printf("%lld\n", static_cast<long long>(connectors::metatrader::server_ms_to_utc(*c, *ms)));
  }
  return 0;
}

// The offset is worked out per instant, since the same clock may have different offsets at
// different times of the year.
int offset(Args a) {
  if (a.size() < 2) return dev_fail("usage: kavro-dev bridge offset CLOCK UTC_MS...");
  auto c = clock_arg(a[0]);
  if (!c) return dev_fail("server clock not understood: " + std::string(a[0]));
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto ms = number(a[i]);
    if (!ms) return dev_fail("not milliseconds: " + std::string(a[i]));
    std::printf("%d\n", connectors::importers::mt::server_offset_at(*c, *ms));
  }
  return 0;
}

int suggest(Args a) {
  // Arguments are taken two at a time, an offset and the instant it was seen at, so an odd count
  // is refused before anything is printed.
  if (a.empty() || a.size() % 2 != 0) return dev_fail("usage: kavro-dev bridge suggest OFFSET_SEC UTC_MS...");
  for (std::size_t i = 0; i < a.size(); i += 2) {
    auto off = number(a[i]);
    auto at = number(a[i + 1]);
    if (!off || !at) return dev_fail("usage: kavro-dev bridge suggest OFFSET_SEC UTC_MS...");
    std::string out = "[";
    for (const auto& s : connectors::importers::mt::server_timezone_suggestions(static_cast<double>(*off), *at)) {
      // The text starts as "[", so a length above 1 means an entry is already there and a comma is
      // due. With no suggestions the line is "[]".
      if (out.size() > 1) out += ",";
      out += "\"" + s + "\"";
    }
    print_json(out + "]");
  }
  return 0;
}

// Matches the exact lower-case names only; for anything else the caller words the error.
std::optional<tw::Writer> writer_of(std::string_view v) {
  if (v == "e5") return tw::Writer::E5;
  if (v == "e4") return tw::Writer::E4;
  if (v == "s5") return tw::Writer::S5;
  if (v == "s4") return tw::Writer::S4;
  return std::nullopt;
}

int validate(Args a) {
  if (a.empty() || (a.size() != 1 && !(a.size() == 3 && a[1] == "--writer"))) {
    return dev_fail("usage: kavro-dev bridge validate-export FOLDER [--writer e5|e4|s5|s4]");
  }
  // Without --writer this stays empty and is passed on so, unlike write-export, which falls back
  // to e5.
  std::optional<tw::Writer> w;
  if (a.size() == 3) {
    w = writer_of(a[2]);
    if (!w) return dev_fail("writer: e5, e4, s5 or s4");
  }
  const auto issues = tw::validate_export(std::string(a[0]), w);
  // A folder without deviations prints "ok". Otherwise each deviation gets its own line and the
  // command returns 1, so a script can go by the exit status alone.
  if (issues.empty()) return dev_ok("ok");
  for (const auto& i : issues) std::printf("%s\n", i.c_str());
  return 1;
}

// The functions sit in the unnamed namespace, so short names such as clock, install and number
// can't collide with those of other command sources. The second string is the word typed in the
// shell and may differ from the function's name.
KAVRO_DEV_COMMAND("bridge", "validate-export", "bridge validate-export FOLDER [--writer e5|e4|s5|s4]", validate);
KAVRO_DEV_COMMAND("bridge", "clock", "bridge clock CLOCK SERVER_MS...", clock);
KAVRO_DEV_COMMAND("bridge", "offset", "bridge offset CLOCK UTC_MS...", offset);
KAVRO_DEV_COMMAND("bridge", "suggest", "bridge suggest OFFSET_SEC UTC_MS...", suggest);
KAVRO_DEV_COMMAND("bridge", "terminals", "bridge terminals", terminals);
KAVRO_DEV_COMMAND("bridge", "install", "bridge install DATADIR", install);
KAVRO_DEV_COMMAND("bridge", "scan", "bridge scan PLATFORM [FOLDER]", scan);
KAVRO_DEV_COMMAND("bridge", "save-script", "bridge save-script PLATFORM expert|export PATH", save_script);
KAVRO_DEV_COMMAND("bridge", "write-export",
                  "bridge write-export ROOT [--writer e5|e4|s5|s4] [--login N] [--server S] [--time-gmt SECONDS]",
                  write_export);

}  // namespace
}  // namespace kavro::dev
