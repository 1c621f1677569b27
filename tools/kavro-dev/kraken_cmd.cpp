// kavro-dev routes for Kraken spot and Kraken Futures:
//
//   kavro-dev fake kraken-spot [--fixture DIR] [--page N] [--fail PATH=TEXT[@TIMES]]... [--fail-after PATH=N]...
//                              [--http-fail PATH=TIMES]... [--otp TEXT] [--log FILE]
//   kavro-dev fake kraken-futures [--fixture DIR] [--page N] [--token-header]
//                                 [--fail PATH=STATUS:BODY]... [--log FILE]
//   kavro-dev kraken sign --secret-file F --path P --nonce N --body B          (API-Sign)
//   kavro-dev kraken futures-sign --secret-file F --path P --post-data D      (Authent)
//
// The stand-ins serve one account from a fixture folder (testdata/kraken/
// spot or futures) until SIGTERM. --fail answers PATH with a Kraken error
// (spot: the error text, TIMES times or always, after N normal answers
// with --fail-after; Futures: that status and body); --http-fail answers PATH with HTTP 500 TIMES times first. --log
// writes every request received (method, target, body, signature headers)
// as JSON lines when the stand-in stops, for checking signatures outside
// the program.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/providers/kraken/testing/kraken_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace kr = connectors::kraken;
using core::json::Value;

// Binary mode keeps the bytes as they stand, with no line-ending translation. Nothing is returned
// only when the file can't be opened; an empty file gives an empty text, because the failbit that
// inserting an empty buffer sets on the stringstream doesn't affect str().
std::optional<std::string> read_text(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file at path with one compact JSON object per request, in the order of the vector.
void write_log(const std::string& path, const std::vector<net::testing::RecordedRequest>& requests) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : requests) {
    core::json::Object line;
    line.insert("method", Value::string(r.method));
    line.insert("target", Value::string(r.target));
    line.insert("body", Value::string(r.body));
    for (std::string_view h : {"API-Sign", "Authent"}) {
      if (const std::string* v = r.header(h)) line.insert(std::string(h), Value::string(*v));
    }
    std::string text;
    core::json::print(text, Value::object(std::move(line)));
    out << text << '\n';
  }
}

// Options are first collected in local lists and applied only after the fixture has loaded, since
// the account they change doesn't exist before that. A malformed option therefore ends the run
// before the fixture folder is read.
int fake_kraken_spot(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake kraken-spot [--fixture DIR] [--page N] [--fail PATH=TEXT[@TIMES]]... [--fail-after PATH=N]... "
      "[--http-fail PATH=TIMES]... [--empty-page PATH=OFS:TIMES]... [--otp TEXT] [--log FILE]";
  std::string fixture = "testdata/kraken/spot";
  std::optional<std::size_t> page;
  std::optional<std::string> log;
  std::optional<std::string> otp;
  std::vector<std::pair<std::string, std::string>> fails;
  std::vector<std::pair<std::string, std::size_t>> http_fails;
  std::vector<std::pair<std::string, std::size_t>> fail_after;
  std::vector<std::pair<std::string, std::pair<std::int64_t, std::size_t>>> empty_pages;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // An option that needs a value but stands last matches none of the branches below and ends in
    // the usage error. When a value does follow, it is taken as it is, even if it begins with two
    // dashes.
    const bool has_value = i + 1 < args.size();
    if (a == "--fixture" && has_value) {
      fixture = std::string(args[++i]);
    } else if (a == "--page" && has_value) {
      auto n = connectors::parse_i64_text(args[++i]);
      if (!n || *n <= 0) return dev_fail(kUsage);
      page = static_cast<std::size_t>(*n);
    } else if (a == "--fail" && has_value) {
      const std::string_view v = args[++i];
      // The first equals sign splits path from text, so the error text may hold further equals
      // signs. An empty path is refused. The optional @TIMES stays in the text here and is split
      // off once the account is loaded.
      const auto eq = v.find('=');
      if (eq == std::string_view::npos || eq == 0) return dev_fail(kUsage);
      fails.emplace_back(std::string(v.substr(0, eq)), std::string(v.substr(eq + 1)));
    } else if ((a == "--http-fail" || a == "--fail-after") && has_value) {
      const std::string_view v = args[++i];
      const auto eq = v.find('=');
      // A missing equals sign and a value that isn't a number both leave n empty, so the one check
      // below covers them together with zero and negative counts. Both options share this shape
      // and differ only in the list they fill.
      auto n = eq == std::string_view::npos ? std::nullopt : connectors::parse_i64_text(v.substr(eq + 1));
      if (!n || *n <= 0) return dev_fail(kUsage);
      (a == "--http-fail" ? http_fails : fail_after).emplace_back(std::string(v.substr(0, eq)), static_cast<std::size_t>(*n));
    } else if (a == "--empty-page" && has_value) {
      // PATH=OFS:TIMES
      const std::string_view v = args[++i];
      // For "P=50:2" eq is 1 and colon is 4, so the offset is the two characters "50" and the
      // count is "2". The colon is searched from the end and must come after the equals sign,
      // which keeps the length given to substr from wrapping below zero. The offset may be zero;
      // the count must be positive.
      const auto eq = v.find('=');
      const auto colon = v.rfind(':');
      if (eq == std::string_view::npos || colon == std::string_view::npos || colon < eq) return dev_fail(kUsage);
      auto ofs = connectors::parse_i64_text(v.substr(eq + 1, colon - eq - 1));
      auto times = connectors::parse_i64_text(v.substr(colon + 1));
      if (!ofs || !times || *times <= 0) return dev_fail(kUsage);
      empty_pages.emplace_back(std::string(v.substr(0, eq)), std::pair{*ofs, static_cast<std::size_t>(*times)});
    } else if (a == "--otp" && has_value) {
      otp = std::string(args[++i]);
    } else if (a == "--log" && has_value) {
      log = std::string(args[++i]);
    } else {
      return dev_fail(kUsage);
    }
  }
  auto account = kr::testing::load_spot_account(fixture);
  if (!account) return dev_fail(account.error());
  if (page) account->page_size = *page;
  if (otp) account->otp = *otp;
  for (auto& [path, text] : fails) {
    std::string t = text;
    // Only a positive number after the last @ counts as TIMES: "P=busy@3" stores the text "busy"
    // with a budget of 3. With "P=a@b" the suffix is no number, so the whole "a@b" stays the error
    // text and no budget is set. This lets an error text contain an @ of its own.
    if (const auto at = t.rfind('@'); at != std::string::npos) {
      if (auto n = connectors::parse_i64_text(std::string_view(t).substr(at + 1)); n && *n > 0) {
        account->error_budget[path] = static_cast<std::size_t>(*n);
        t.resize(at);
      }
    }
    account->errors[path] = t;
  }
  for (auto& [path, n] : http_fails) account->http_failures[path] = n;
  for (auto& [path, n] : fail_after) account->error_after[path] = n;
  for (auto& [path, empty] : empty_pages) account->empty_pages[path] = empty;
  kr::testing::KrakenSpotFake fake(std::move(*account));
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) write_log(*log, fake.requests());
  return rc;
}

// Follows the same order as the spot command: parse, load, adjust the account, serve, then log.
// Here an error is a complete HTTP reply with status and body, and it has no repeat count.
int fake_kraken_futures(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake kraken-futures [--fixture DIR] [--page N] [--token-header] [--fail PATH=STATUS:BODY]... [--log FILE]";
  std::string fixture = "testdata/kraken/futures";
  std::optional<std::size_t> page;
  std::optional<std::string> log;
  bool token_header = false;
  std::vector<std::pair<std::string, std::pair<int, std::string>>> fails;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--fixture" && has_value) {
      fixture = std::string(args[++i]);
    } else if (a == "--page" && has_value) {
      auto n = connectors::parse_i64_text(args[++i]);
      if (!n || *n <= 0) return dev_fail(kUsage);
      page = static_cast<std::size_t>(*n);
    } else if (a == "--token-header") {
      token_header = true;
    } else if (a == "--fail" && has_value) {
      const std::string_view v = args[++i];
      const auto eq = v.find('=');
      // The colon is looked for from the equals sign on, so a colon in the path isn't mistaken for
      // the separator, and the first one found ends the status, so a JSON body keeps its own
      // colons. "P=503:{}" gives status 503 and body "{}". Without an equals sign the search
      // starts at 0 just to stay valid; the next line rejects that input.
      const auto colon = v.find(':', eq == std::string_view::npos ? 0 : eq);
      if (eq == std::string_view::npos || colon == std::string_view::npos) return dev_fail(kUsage);
      auto status = connectors::parse_i64_text(v.substr(eq + 1, colon - eq - 1));
      // The range check comes before the cast to int, so the narrowing can't change the value.
      if (!status || *status < 100 || *status > 599) return dev_fail(kUsage);
      fails.push_back({std::string(v.substr(0, eq)), {static_cast<int>(*status), std::string(v.substr(colon + 1))}});
    } else if (a == "--log" && has_value) {
      log = std::string(args[++i]);
    } else {
      return dev_fail(kUsage);
    }
  }
  auto account = kr::testing::load_futures_account(fixture);
  if (!account) return dev_fail(account.error());
  if (page) account->stream_page = *page;
  account->token_in_header = token_header;
  // A path given twice keeps its last reply, as the map entry is overwritten.
  for (auto& [path, reply] : fails) account->errors[path] = reply;
  kr::testing::KrakenFuturesFake fake(std::move(*account));
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) write_log(*log, fake.requests());
  return rc;
}

// Holds the options of both signing commands. Each field stays empty until its option is seen, so
// a caller can tell a missing option from one given with an empty text, such as an empty body.
struct SignArgs {
  std::optional<std::string> secret_file, path, nonce, body, post_data;
};

// Reads strict option and value pairs. It knows the options of both commands and doesn't check
// which are required: each caller tests the fields it needs, and an option that belongs to the
// other command is accepted and ignored. When an option is repeated, the last value stays.
std::optional<SignArgs> sign_args(Args args) {
  SignArgs s;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string_view a = args[i];
    std::string v(args[i + 1]);
    if (a == "--secret-file") {
      s.secret_file = v;
    } else if (a == "--path") {
      s.path = v;
    } else if (a == "--nonce") {
      s.nonce = v;
    } else if (a == "--body") {
      s.body = v;
    } else if (a == "--post-data") {
      s.post_data = v;
    } else {
      return std::nullopt;
    }
  }
  // The loop stops before an option without a value: with three arguments it reads the pair at 0
  // and ends at 2. This test turns that leftover into a failure.
  if (args.size() % 2 != 0) return std::nullopt;
  return s;
}

// An unreadable file and a text that doesn't decode both give nothing, so the callers print the
// same message for either.
std::optional<security::SecretBytes> secret_from(const std::string& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  auto decoded = kr::decode_secret(*text);
  // The encoded secret is overwritten before its string is freed, whether or not decoding worked.
  // This must come after decode_secret, which still reads the text.
  security::wipe(text->data(), text->size());
  return decoded;
}

// The secret comes from a file rather than from an argument, which keeps it out of the shell
// history and the process list. The nonce is passed in, not generated, so a signature can be
// repeated and compared with one computed elsewhere.
int kraken_sign(Args args) {
  constexpr std::string_view kUsage = "usage: kraken sign --secret-file F --path P --nonce N --body B";
  auto s = sign_args(args);
  if (!s || !s->secret_file || !s->path || !s->nonce || !s->body) return dev_fail(kUsage);
  auto secret = secret_from(*s->secret_file);
  if (!secret) return dev_fail("secret non in formato base64");
  return dev_ok(kr::kraken_api_sign(secret->span(), *s->path, *s->nonce, *s->body));
}

int kraken_futures_sign(Args args) {
  constexpr std::string_view kUsage = "usage: kraken futures-sign --secret-file F --path P --post-data D";
  auto s = sign_args(args);
  if (!s || !s->secret_file || !s->path || !s->post_data) return dev_fail(kUsage);
  auto secret = secret_from(*s->secret_file);
  if (!secret) return dev_fail("secret non in formato base64");
  // The order of the arguments differs from the spot call: post data comes first and the path
  // second. Both are texts, so the compiler wouldn't notice a swap.
  return dev_ok(kr::kraken_futures_authent(secret->span(), *s->post_data, *s->path));
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "kraken-spot",
                  "fake kraken-spot [--fixture DIR] [--page N] [--fail PATH=TEXT[@TIMES]]... [--fail-after PATH=N]... "
                  "[--http-fail PATH=TIMES]... [--otp TEXT] [--log FILE]",
                  fake_kraken_spot);
KAVRO_DEV_COMMAND("fake", "kraken-futures",
                  "fake kraken-futures [--fixture DIR] [--page N] [--token-header] [--fail PATH=STATUS:BODY]... "
                  "[--log FILE]",
                  fake_kraken_futures);
KAVRO_DEV_COMMAND("kraken", "sign", "kraken sign --secret-file F --path P --nonce N --body B", kraken_sign);
KAVRO_DEV_COMMAND("kraken", "futures-sign", "kraken futures-sign --secret-file F --path P --post-data D",
                  kraken_futures_sign);

}  // namespace kavro::dev
