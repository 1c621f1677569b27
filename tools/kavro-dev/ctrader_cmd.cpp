// kavro-dev fake ctrader: the cTrader Open API stand-in (WebSocket, plain or
// TLS) serving one account from a fixture until SIGTERM.
//
//   kavro-dev fake ctrader --fixture FILE|DIR [--tls-cert PEM --tls-key PEM] [--stall-handshake] [--log FILE]
//
// kavro-dev ctrader …: the OAuth steps by hand.
//
//   kavro-dev ctrader authorize-url CLIENT_ID [--redirect R]      {"url":…,"redirect":…}
//   kavro-dev ctrader wait REDIRECT --state S                     the return address
//   kavro-dev ctrader exchange --base-url URL --credentials FILE --code-or-url U --redirect R [--now MS]
//   kavro-dev ctrader refresh --base-url URL --credentials FILE [--now MS]
//   kavro-dev ctrader trendbars --base-url ws://127.0.0.1:P --credentials FILE [--settings JSON]
//       [--external-ref R] --symbol S --timeframe TF --from MS --to MS      one JSON line per candle, or "none"
//
// exchange reads clientId and clientSecret from FILE and writes the new set
// back to it, printing {"expiresAt":…}; refresh writes the renewed set back
// and prints "refreshed" or "not due". No token reaches stdout.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/connectors/providers/ctrader/testing/venue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/security/credentials.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace ct = connectors::ctrader::testing;

// Returns nullopt when the file can't be opened. An empty file is not an error: it gives an empty
// string, and the caller decides whether that is acceptable. Binary mode keeps the bytes as they
// are.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value after `name`, when args[i] is it.
std::optional<std::string_view> value_of(Args args, std::size_t& i, std::string_view name) {
  // When the name is the last argument there is no value to take, so the index stays put and the
  // caller's chain falls through to its unknown-option error.
  if (args[i] != name || i + 1 >= args.size()) return std::nullopt;
  // Moves the caller's index onto the value, and the caller's own ++i then steps to the next flag.
  // With "--log x" at positions 0 and 1, i becomes 1 here and 2 at the next turn of the loop.
  return args[++i];
}

// Starts the venue, announces its address, then sleeps until SIGINT or SIGTERM. The request log is
// written after that signal, so a script must stop the process before reading it.
int fake_ctrader(Args args) {
  std::string fixture;
  ct::VenueOptions opts;
  std::optional<std::string> log;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto v = value_of(args, i, "--fixture")) {
      fixture = std::string(*v);
    } else if (auto c = value_of(args, i, "--tls-cert")) {
      auto pem = read_file(std::string(*c));
      if (!pem) return dev_fail("--tls-cert: file non leggibile");
      opts.server.cert_pem = *pem;
    } else if (auto k = value_of(args, i, "--tls-key")) {
      auto pem = read_file(std::string(*k));
      if (!pem) return dev_fail("--tls-key: file non leggibile");
      opts.server.key_pem = *pem;
    } else if (args[i] == "--stall-handshake") {
      opts.server.stall_handshake = true;
    } else if (auto l = value_of(args, i, "--log")) {
      log = std::string(*l);
    } else {
      return dev_fail("opzione sconosciuta " + std::string(args[i]));
    }
  }
  if (fixture.empty()) return dev_fail("--fixture mancante (testdata/ctrader/account.json)");
  // A folder stands for the account.json inside it, so "testdata/ctrader" becomes
  // "testdata/ctrader/account.json".
  if (std::filesystem::is_directory(fixture)) fixture += "/account.json";
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // sigwait needs its signals blocked, or their default action would end the process before the
  // log is written. Blocking comes before the venue is created because new threads inherit the
  // mask of the thread that starts them; a thread with these signals unblocked could receive them
  // instead.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto venue = ct::CtraderVenue::from_file(fixture, std::move(opts));
  if (!venue) return dev_fail(venue.error());
  std::printf("listening %s\n", (*venue)->base_url().c_str());
  // Stdout is normally fully buffered when it goes to a pipe. Without the flush, a script waiting
  // for the address would see nothing while this process sleeps in sigwait.
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  if (log) {
    std::ofstream out(*log, std::ios::binary);
    // One JSON object per line, in the order in which the venue returns its requests.
    for (const auto& r : (*venue)->requests()) {
      core::json::Object o;
      o.insert("connection", core::json::Value::unsigned_integer(r.connection));
      o.insert("payloadType", core::json::Value::unsigned_integer(r.payload_type));
      o.insert("clientMsgId", core::json::Value::string(r.client_msg_id));
      o.insert("payload", r.payload);
      out << core::json::to_text(core::json::Value::object(std::move(o))) << "\n";
    }
  }
  return 0;
}

// The client id is positional, so options are read from index 1. Without --redirect an empty
// optional is passed on, leaving the choice of address to ctrader_authorize_url.
int authorize_url(Args args) {
  if (args.empty()) return dev_fail("ctrader authorize-url CLIENT_ID [--redirect R]");
  std::optional<std::string_view> redirect;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto v = value_of(args, i, "--redirect")) redirect = *v;
    else return dev_fail("opzione sconosciuta " + std::string(args[i]));
  }
  auto r = app::oauth::ctrader_authorize_url(args[0], redirect);
  if (!r) return dev_fail(r.error().to_json());
  core::json::Object o;
  o.insert("url", core::json::Value::string(r->authorization_url));
  o.insert("redirect", core::json::Value::string(r->redirect_uri));
  return dev_ok(core::json::to_text(core::json::Value::object(std::move(o))));
}

int wait(Args args) {
  if (args.empty()) return dev_fail("ctrader wait REDIRECT --state S");
  for (std::size_t i = 1; i < args.size(); ++i) {
    // States are admitted while the options are read, ahead of the wait, so they are registered
    // before the redirect can arrive. Repeating --state admits each value.
    if (auto v = value_of(args, i, "--state")) app::oauth::oauth_states().admit(std::string(*v));
    else return dev_fail("opzione sconosciuta " + std::string(args[i]));
  }
  auto r = app::oauth::wait_for_oauth_redirect(args[0]);
  if (!r) return dev_fail(r.error().to_json());
  return dev_ok(*r);
}

// Arguments shared by exchange and refresh. Text fields whose flag is absent stay empty.
struct TokenArgs {
  app::oauth::TokenOptions options;
  std::string credentials;
  std::string code_or_url;
  std::string redirect;
};

// Both commands accept the same flags, so refresh also takes --code-or-url and --redirect, though
// it does not use them. Only the credentials path is required here; the other values go on to the
// OAuth calls as given.
std::expected<TokenArgs, std::string> token_args(Args args) {
  TokenArgs t;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto v = value_of(args, i, "--base-url")) {
      t.options.base_url = std::string(*v);
    } else if (auto c = value_of(args, i, "--credentials")) {
      t.credentials = std::string(*c);
    } else if (auto u = value_of(args, i, "--code-or-url")) {
      t.code_or_url = std::string(*u);
    } else if (auto r = value_of(args, i, "--redirect")) {
      t.redirect = std::string(*r);
    } else if (auto n = value_of(args, i, "--now")) {
      auto ms = connectors::parse_i64_text(*n);
      if (!ms) return std::unexpected("--now: millisecondi non validi");
      // Replaces the clock with a fixed one. The value is copied into the lambda, because ms ends
      // with this branch while the options travel on to the caller.
      t.options.now_ms = [v = *ms] { return v; };
    } else {
      return std::unexpected("opzione sconosciuta " + std::string(args[i]));
    }
  }
  if (t.credentials.empty()) return std::unexpected("--credentials mancante");
  return t;
}

// An unreadable file and a malformed one give different messages, both fixed texts that quote
// nothing from the file.
std::expected<security::CredentialMap, std::string> load_set(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected("--credentials: file non leggibile");
  auto map = security::parse_credential_blob(*text);
  // The file's content never reaches an error text.
  if (!map) return std::unexpected("--credentials: serve un oggetto JSON di testi");
  return std::move(*map);
}

std::expected<void, std::string> store_set(const std::string& path, const security::CredentialMap& map) {
  // Opening truncates the file, so a shorter set leaves no tail of the longer one it replaces.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto blob = security::serialize_credential_map(map);
  out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
  // A failed open is reported here as well: the stream then stays in its failed state and the
  // write does nothing.
  if (!out) return std::unexpected("--credentials: file non scrivibile");
  return {};
}

int exchange(Args args) {
  auto t = token_args(args);
  if (!t) return dev_fail(t.error());
  auto stored = load_set(t->credentials);
  if (!stored) return dev_fail(stored.error());
  // get gives a pointer, null when the name is absent. The views taken from these pointers below
  // read from the stored set, which must outlive the exchange call.
  const auto* id = stored->get("clientId");
  const auto* secret = stored->get("clientSecret");
  if (id == nullptr || secret == nullptr) return dev_fail("--credentials: servono clientId e clientSecret");
  auto r = app::oauth::exchange_ctrader_code(id->view(), secret->view(), t->code_or_url, t->redirect, t->options);
  if (!r) return dev_fail(r.error().to_json());
  // The new set is stored before anything is printed, so a script that sees the expiry can count
  // on store_set having reported success.
  if (auto w = store_set(t->credentials, r->credentials); !w) return dev_fail(w.error());
  core::json::Object o;
  // A reply without an expiry prints null, which keeps the field present in the output in either
  // case.
  o.insert("expiresAt", r->expires_at ? core::json::Value::integer(*r->expires_at) : core::json::Value::null());
  return dev_ok(core::json::to_text(core::json::Value::object(std::move(o))));
}

int refresh(Args args) {
  auto t = token_args(args);
  if (!t) return dev_fail(t.error());
  auto stored = load_set(t->credentials);
  if (!stored) return dev_fail(stored.error());
  // The result has three outcomes: an error, an empty optional when no renewal is due, or the
  // renewed set. That is why the code tests r, then *r, and stores **r. When nothing is due the
  // credentials file is not rewritten.
  auto r = app::oauth::refreshed_ctrader_set(*stored, t->options);
  if (!r) return dev_fail(r.error().to_json());
  if (!*r) return dev_ok("not due");
  if (auto w = store_set(t->credentials, **r); !w) return dev_fail(w.error());
  return dev_ok("refreshed");
}

// The account's trend bars through the connector, as the candle loaders ask.
int trendbars(Args args) {
  std::optional<std::string> base_url;
  std::optional<std::string> creds_file;
  std::optional<std::string> symbol;
  std::optional<core::Timeframe> timeframe;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  connectors::SyncRequest request;
  // Starts as an empty object, so the connector receives an object even without --settings,
  // matching the check applied when the flag is given.
  request.account.settings = core::json::Value::object();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto v = value_of(args, i, "--base-url")) base_url = std::string(*v);
    else if (auto c = value_of(args, i, "--credentials")) creds_file = std::string(*c);
    else if (auto s2 = value_of(args, i, "--symbol")) symbol = std::string(*s2);
    else if (auto t = value_of(args, i, "--timeframe")) timeframe = core::find_code<core::Timeframe>(*t);
    else if (auto f = value_of(args, i, "--from")) from = connectors::parse_i64_text(*f);
    else if (auto e = value_of(args, i, "--to")) to = connectors::parse_i64_text(*e);
    else if (auto r = value_of(args, i, "--external-ref")) request.account.external_ref = std::string(*r);
    else if (auto j = value_of(args, i, "--settings")) {
      auto parsed = core::json::parse(*j);
      if (!parsed || !parsed->is_object()) return dev_fail("--settings: serve un oggetto JSON");
      request.account.settings = std::move(*parsed);
    } else {
      return dev_fail("opzione sconosciuta " + std::string(args[i]));
    }
  }
  // Tests presence, not value, so --from 0 is accepted.
  if (!base_url || !creds_file || !symbol || !timeframe || !from || !to)
    return dev_fail("servono --base-url, --credentials, --symbol, --timeframe, --from e --to validi");
  if (!base_url->starts_with("ws://127.0.0.1:") && !base_url->starts_with("wss://127.0.0.1:"))
    return dev_fail("--base-url: solo indirizzi di loopback (127.0.0.1)");
  auto creds = load_set(*creds_file);
  if (!creds) return dev_fail(creds.error());
  request.credentials = std::move(*creds);
  auto connector = connectors::make_ctrader_connector({*base_url, {}});
  // The symbol comes from the command line alone, so the market type and asset class are fixed
  // here for any symbol.
  const auto instrument = core::Instrument::make(*symbol, core::MarketType::Cfd, core::AssetClass::Other);
  auto bars = connector->trendbars(request, instrument, *timeframe, *from, *to);
  if (!bars) return dev_fail(bars.error().display());
  // An empty optional prints "none", while a list that is present but has no bars prints nothing
  // at all. Both return without an error, so a script can tell them apart by the output.
  if (!bars->has_value()) return dev_ok("none");
  for (const auto& c : **bars) {
    core::json::Object o;
    o.insert("time", core::json::Value::integer(c.time));
    o.insert("open", core::json::Value::floating(c.open));
    o.insert("high", core::json::Value::floating(c.high));
    o.insert("low", core::json::Value::floating(c.low));
    o.insert("close", core::json::Value::floating(c.close));
    // Volume is optional in a bar; null keeps a missing volume distinct from a volume of zero.
    o.insert("volume", c.volume ? core::json::Value::floating(*c.volume) : core::json::Value::null());
    std::printf("%s\n", core::json::to_text(core::json::Value::object(std::move(o))).c_str());
  }
  return 0;
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "ctrader",
                  "fake ctrader --fixture FILE|DIR [--tls-cert PEM --tls-key PEM] [--stall-handshake] [--log FILE]",
                  fake_ctrader);
KAVRO_DEV_COMMAND("ctrader", "authorize-url", "ctrader authorize-url CLIENT_ID [--redirect R]", authorize_url);
KAVRO_DEV_COMMAND("ctrader", "wait", "ctrader wait REDIRECT --state S", wait);
KAVRO_DEV_COMMAND("ctrader", "exchange",
                  "ctrader exchange --base-url URL --credentials FILE --code-or-url U --redirect R [--now MS]",
                  exchange);
KAVRO_DEV_COMMAND("ctrader", "trendbars",
                  "ctrader trendbars --base-url ws://127.0.0.1:P --credentials FILE [--settings JSON] [--external-ref R] "
                  "--symbol S --timeframe TF --from MS --to MS",
                  trendbars);
KAVRO_DEV_COMMAND("ctrader", "refresh", "ctrader refresh --base-url URL --credentials FILE [--now MS]", refresh);

}  // namespace kavro::dev
