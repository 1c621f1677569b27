/*
 * Talks to the Flex Web Service, which produces a report in two steps: SendRequest returns a
 * reference code, and GetStatement is polled with that code until the statement comes.
 * flex_fetch_statement drives both steps and decides from the reply what to wait for, repeat or
 * give up on. Each of its requests goes through flex_request, which waits for a free place in
 * FlexClient::admit, adds the token and has parse_flex_reply sort the body into reference code,
 * error or statement. The client holds the shared state: the token, the timing and the times of
 * recent requests.
 */
#include "kavro/connectors/providers/ibkr/flex_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kavro/net/policies.hpp"

namespace kavro::connectors::ibkr {
namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kSendPath = "/AccountManagement/FlexWebService/SendRequest";
constexpr std::string_view kPollPath = "/AccountManagement/FlexWebService/GetStatement";
// The ten minutes are fixed text and do not follow FlexTiming::deadline.
constexpr std::string_view kNotReady = "il report Flex non è stato generato entro 10 minuti; riprova più tardi";

// Hands out the policy's own entry, so a path used here must also be listed in the policy; an
// unlisted one aborts the program.
const net::ReadEndpoint& flex_endpoint(std::string_view path) {
  for (const auto& e : net::flex_policy().reads) {
    if (e.path == path) return e;
  }
  // The policy is built in; both paths are always there.
  std::abort();
}

// RE2's \s: the five ASCII blanks (no vertical tab).
bool re_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the caller's text, which has to outlive it.
std::string_view trim_re(std::string_view s) {
  while (!s.empty() && re_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && re_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first match of "<Tag>\s*([^<]*?)\s*</Tag>" (dot matching newlines):
// the text up to the next '<' after an opening tag, when that '<' starts the
// closing tag; otherwise the search goes on after that opening tag.
std::optional<std::string_view> element_text(std::string_view body, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = body.find(open, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + open.size();
    const std::size_t lt = body.find('<', start);
    if (lt == std::string_view::npos) return std::nullopt;
    // In "<Status><Status>Success</Status>" the first opening tag is followed by another one, not
    // by the closing tag, so the search moves on and finds "Success" after the second.
    if (body.substr(lt, close.size()) == close) return trim_re(body.substr(start, lt - start));
    from = start;
  }
}

// Length in bytes of one UTF-8 sequence starting at s[i] (1 for a stray byte).
std::size_t utf8_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte alone decides; the bytes after it are not checked. 0xC3 shifted right by 5 is 6,
  // so it opens a sequence of 2.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off at the end of the text counts only the bytes that are there, which keeps
  // utf8_code_point inside the text.
  return std::min(n, s.size() - i);
}

// `n` must come from utf8_len. The bytes E2 80 83 give 0x2000 | 0 | 3 = 0x2003, which
// unicode_space takes as a blank.
std::uint32_t utf8_code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// Wider than re_blank, which knows only ASCII blanks and leaves out the vertical tab.
bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The body after its byte-order marks and leading white space, cut after 512 characters.
std::string_view reply_head(std::string_view body) {
  std::size_t i = 0;
  while (body.substr(i, 3) == "\xEF\xBB\xBF") i += 3;
  while (i < body.size()) {
    const std::size_t n = utf8_len(body, i);
    if (!unicode_space(utf8_code_point(body, i, n))) break;
    i += n;
  }
  std::size_t end = i;
  // Steps by whole sequences, so the cut does not fall inside a character; a shorter body is taken
  // to its end.
  for (int chars = 0; chars < 512 && end < body.size(); ++chars) end += utf8_len(body, end);
  return body.substr(i, end - i);
}

// Blanks around the number and one leading plus are allowed: " +1019 " gives 1019. Empty text, any
// other character or a value beyond 32 bits gives none.
std::optional<std::uint32_t> read_code(std::string_view text) {
  text = trim_re(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `v` is below 2^32 before the next multiplication and the 64-bit
    // sum cannot wrap.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The first `chars` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < chars && end < text.size(); ++k) end += utf8_len(text, end);
  return std::string(text.substr(0, end));
}

// min(base × 2^exp, cap), the product saturating.
nanoseconds exp_wait(const FlexTiming& t, std::uint32_t exp) {
  // Keeps the shift below small and defined however long the caller has been retrying.
  exp = std::min<std::uint32_t>(exp, 16);
  const std::int64_t factor = std::int64_t{1} << exp;
  const std::int64_t base = t.backoff_base.count();
  // Divides to find out whether the product fits, because overflow of a signed integer is
  // undefined.
  const std::int64_t product =
      base > std::numeric_limits<std::int64_t>::max() / factor ? std::numeric_limits<std::int64_t>::max() : base * factor;
  // With a base of 2 s, exponent 3 gives 16 s, or the cap if that is lower.
  return std::min(nanoseconds(product), t.backoff_cap);
}

// Codes after which SendRequest is tried again. 1009 and 1018 are among them, but
// flex_fetch_statement gives them waits of their own.
bool start_retryable(std::uint32_t code) {
  switch (code) {
    case 1001: case 1004: case 1005: case 1006: case 1007: case 1008: case 1009: case 1018: case 1019: case 1021:
      return true;
    default:
      return false;
  }
}

// Shorter than the list for SendRequest: while polling, 1009, 1018 and 1017 have their own
// branches in flex_fetch_statement.
bool poll_retryable(std::uint32_t code) {
  switch (code) {
    case 1001: case 1004: case 1005: case 1006: case 1007: case 1008: case 1019: case 1021:
      return true;
    default:
      return false;
  }
}

char hex_digit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

// Makes the token the first query pair before every attempt.
class TokenSigner final : public net::RequestSigner {
 public:
  // Keeps a reference, so the client that owns the token must outlive the signer.
  explicit TokenSigner(const security::SecretString& token) : token_(token) {}
  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override {
    security::SecretString pair("t=");
    for (char c : token_.view()) {
      const auto u = static_cast<unsigned char>(c);
      // These characters may stand unescaped in a URL. Any other byte is percent-encoded, or it
      // could end or split the pair: '+' is 0x2B and becomes %2B.
      if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
          u == '_' || u == '~') {
        pair.push_back(c);
      } else {
        pair.push_back('%');
        pair.push_back(hex_digit(u >> 4));
        pair.push_back(hex_digit(u & 15));
      }
    }
    // The query already there is appended unchanged, so it must be encoded by now.
    if (!request.query.empty()) {
      pair.push_back('&');
      pair.append(request.query);
    }
    request.query.assign(pair.view());
    return {};
  }

 private:
  const security::SecretString& token_;
};

// Zero padding keeps the text at eight digits: 2025-03-09 becomes 20250309.
std::string yyyymmdd(const core::NaiveDate& d) { return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day); }

}  // namespace

FlexTiming FlexTiming::scaled(double factor) const {
  auto scale = [factor](nanoseconds d) {
    return nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * factor));
  };
  FlexTiming t = *this;
  t.poll_interval = scale(poll_interval);
  t.backoff_base = scale(backoff_base);
  t.backoff_cap = scale(backoff_cap);
  t.throttle_wait = scale(throttle_wait);
  t.deadline = scale(deadline);
  t.window = scale(window);
  return t;
}

// Blanks around the token, as left by copy and paste, are cut here; otherwise the signer would
// encode them as part of it.
FlexClient::FlexClient(std::string_view token, FlexTiming timing, net::NetClient net,
                       std::shared_ptr<net::NetTimer> timer)
    : token_(trim_re(token)), timing_(timing), net_(std::move(net)), timer_(std::move(timer)) {
  if (!timer_) timer_ = net::system_timer();
}

// Sliding-window limiter: blocks until fewer than the allowed number of requests lie within the
// last timing_.window, then records this one.
void FlexClient::admit() {
  // At least 1: with 0 the deque could be empty when its front is read below.
  const std::size_t limit = std::max<std::uint32_t>(timing_.requests_per_minute, 1);
  for (;;) {
    nanoseconds wait{0};
    {
      std::lock_guard lock(window_mutex_);
      const nanoseconds now = timer_->now();
      // A time later than `now` counts as age zero, so the wait never exceeds one window.
      auto age = [&](nanoseconds at) { return at > now ? nanoseconds(0) : now - at; };
      while (!window_.empty() && age(window_.front()) >= timing_.window) window_.pop_front();
      if (window_.size() < limit) {
        window_.push_back(now);
        break;
      }
      // The oldest entry is the next to leave, so its remaining time is the shortest useful wait.
      wait = std::max(nanoseconds(0), timing_.window - age(window_.front()));
    }
    // Sleeps without the lock, so other threads can go on. One of them may take the freed place,
    // hence the new test on each round.
    timer_->sleep(wait);
  }
  requests_.fetch_add(1);
}

// Sorts by the root element at the head of the body, not by the HTTP status. Errors come back as a
// normal FlexReply; the unexpected branch is for replies that make no sense.
std::expected<FlexReply, ConnectorError> parse_flex_reply(std::string_view body) {
  const std::string_view head = reply_head(body);
  const bool response = head.starts_with("<FlexStatementResponse") ||
                        (head.starts_with("<?xml") && head.find("<FlexStatementResponse") != std::string_view::npos);
  // Anything without the response element counts as the statement. Its text stays empty here;
  // flex_request moves the body in, which saves copying a large report.
  if (!response) return FlexReply{FlexReply::Kind::Statement, {}, 0};
  const auto status = element_text(body, "Status");
  // Seven is the length of "success", so other texts skip the copy and the comparison in lower
  // case.
  if (status && status->size() == 7) {
    std::string lower(*status);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "success") {
      const auto code = element_text(body, "ReferenceCode");
      if (code && !code->empty()) return FlexReply{FlexReply::Kind::ReferenceCode, std::string(*code), 0};
      return std::unexpected(ConnectorError::unexpected_response("risposta Flex 'Success' senza ReferenceCode"));
    }
  }
  // Any status but success ends here and needs a readable code: a status of "Warn" with ErrorCode
  // 1019 becomes an Error reply with code 1019, which the caller may retry.
  const auto code_text = element_text(body, "ErrorCode");
  const auto code = code_text ? read_code(*code_text) : std::nullopt;
  const auto message = element_text(body, "ErrorMessage");
  if (!code) {
    return std::unexpected(ConnectorError::unexpected_response(fmt::format(
        "risposta Flex con stato '{}' senza codice di errore", status ? std::string(*status) : std::string())));
  }
  return FlexReply{FlexReply::Kind::Error, message ? std::string(*message) : std::string(), *code};
}

// The chosen kind tells the user what to mend: the token or account, the query settings, or the
// request rate.
ConnectorError flex_error(std::uint32_t code, std::string_view message) {
  const std::string_view m = trim_re(message);
  switch (code) {
    case 1010:
      return ConnectorError::config(fmt::format(
          "le Flex Query legacy non sono più supportate (1010): ricrea la query come Activity Flex Query. [{}]", m));
    case 1011:
      return ConnectorError::invalid_credentials(
          fmt::format("il servizio Flex dell'account non è attivo (1011). [{}]", m));
    case 1012:
      return ConnectorError::invalid_credentials(fmt::format(
          "token Flex scaduto (1012). Genera un nuovo token in Client Portal → Flex Web Service Configuration. [{}]",
          m));
    case 1013:
      return ConnectorError::invalid_credentials(fmt::format(
          "restrizione IP del token Flex (1013): l'indirizzo IP di questo PC non è autorizzato. [{}]", m));
    case 1014:
      return ConnectorError::config(fmt::format(
          "Query ID non valido (1014): controlla l'ID mostrato nell'icona Info della Flex Query. [{}]", m));
    case 1015:
      return ConnectorError::invalid_credentials(
          fmt::format("token Flex non valido (1015). Controlla di averlo copiato per intero. [{}]", m));
    case 1016:
      return ConnectorError::invalid_credentials(
          fmt::format("account non valido per questa Flex Query (1016). [{}]", m));
    case 1018:
      return ConnectorError::rate_limited(fmt::format(
          "troppe richieste con questo token Flex (1018): massimo 1 al secondo e 10 al minuto. [{}]", m));
    default:
      // Keeps the code as text, because sync compares it with "1003" to spot a window without a
      // report.
      return ConnectorError::provider(std::to_string(code), m.empty() ? "errore Flex Web Service" : std::string(m));
  }
}

// One admitted exchange. Transport failures and statuses outside 200 to 299 become network errors,
// with at most 200 characters of the body.
std::expected<FlexReply, ConnectorError> flex_request(FlexClient& client, net::NetRequest request) {
  client.admit();
  TokenSigner signer(client.token());
  auto sent = net::send_with_retry(client.net(), std::move(request), &signer);
  if (!sent) return std::unexpected(ConnectorError::network(std::move(sent).error()));
  if (sent->status < 200 || sent->status > 299) {
    return std::unexpected(ConnectorError::network(net::NetError::http(sent->status, first_chars(sent->body, 200))));
  }
  auto reply = parse_flex_reply(sent->body);
  // Only after parsing: the parser reads `sent->body` through views, and the reply holds copies of
  // its own.
  if (reply && reply->kind == FlexReply::Kind::Statement) reply->text = std::move(sent->body);
  return reply;
}

// Blocks until the statement is there, an error is final or the deadline has passed. Without
// `from` no dates are sent and `to` is ignored; without a sink the call cannot be cancelled.
std::expected<std::string, ConnectorError> flex_fetch_statement(FlexClient& client, std::string_view query_id,
                                                                std::optional<core::NaiveDate> from,
                                                                core::NaiveDate to, SyncSink* sink) {
  const FlexTiming& t = client.timing();
  net::NetTimer& timer = client.timer();
  // Set once, so the deadline covers all attempts together.
  const nanoseconds started = timer.now();
  auto elapsed = [&] { return timer.now() - started; };
  auto cancelled = [&] { return sink != nullptr && sink->is_cancelled(); };

  net::NetRequest start_request = net::net_request(flex_endpoint(kSendPath));
  start_request.query = {{"q", std::string(trim_re(query_id))}, {"v", "3"}};
  if (from) {
    start_request.query.emplace_back("fd", yyyymmdd(*from));
    start_request.query.emplace_back("td", yyyymmdd(to));
  }

  // Each round obtains a new reference code and polls with it; only a 1017 reply starts another
  // round.
  for (int attempt = 1;; ++attempt) {
    // Start: a reference code, retrying the codes that say "not now".
    std::string reference;
    for (std::uint32_t n = 0;; ++n) {
      if (cancelled()) return std::unexpected(ConnectorError::cancelled());
      // Passes a copy, since the same request may be needed for a retry or a later round.
      auto reply = flex_request(client, start_request);
      if (!reply) return std::unexpected(std::move(reply).error());
      if (reply->kind == FlexReply::Kind::ReferenceCode) {
        reference = std::move(reply->text);
        break;
      }
      if (reply->kind == FlexReply::Kind::Statement) {
        return std::unexpected(
            ConnectorError::unexpected_response("SendRequest ha restituito un report invece di un ReferenceCode"));
      }
      // `n` counts the refusals before this one, so at most eight waits happen and the ninth
      // refusal in a row is returned, even if its code could be retried.
      if (!start_retryable(reply->code) || elapsed() > t.deadline || n > 7) {
        return std::unexpected(flex_error(reply->code, reply->text));
      }
      // 1018 is about the request rate and gets a fixed wait. 1009 starts one exponent higher:
      // twice the base on the first refusal, where the others wait once the base.
      const nanoseconds wait = reply->code == 1018   ? t.throttle_wait
                               : reply->code == 1009 ? exp_wait(t, n + 1)
                                                     : exp_wait(t, n);
      timer.sleep(wait);
    }

    // Poll until the statement is there.
    timer.sleep(t.poll_interval);
    for (std::uint32_t p = 0;; ++p) {
      if (cancelled()) return std::unexpected(ConnectorError::cancelled());
      net::NetRequest poll = net::net_request(flex_endpoint(kPollPath));
      poll.query = {{"q", reference}, {"v", "3"}};
      auto reply = flex_request(client, std::move(poll));
      if (!reply) return std::unexpected(std::move(reply).error());
      if (reply->kind == FlexReply::Kind::Statement) return std::move(reply->text);
      // A reference code in answer to a poll is taken as "still working", and the old reference
      // stays in use.
      if (reply->kind == FlexReply::Kind::ReferenceCode) {
        timer.sleep(exp_wait(t, p));
      } else if (poll_retryable(reply->code)) {
        // Tested before the wait, so the error can carry the service's own code instead of the
        // general "timeout" below.
        if (elapsed() > t.deadline) {
          return std::unexpected(ConnectorError::provider(std::to_string(reply->code), std::string(kNotReady)));
        }
        timer.sleep(exp_wait(t, p));
      } else if (reply->code == 1009) {
        timer.sleep(exp_wait(t, p + 1));
      } else if (reply->code == 1018) {
        timer.sleep(t.throttle_wait);
      } else if (reply->code == 1017) {
        // The third refusal is final; the first two go back for a new code.
        if (attempt >= 3) {
          return std::unexpected(ConnectorError::provider("1017", "reference code Flex rifiutato più volte"));
        }
        // Leaves the poll loop only, past the deadline test below; the outer loop then sends a new
        // SendRequest.
        break;  // a fresh reference code
      } else {
        return std::unexpected(flex_error(reply->code, reply->text));
      }
      // Reached after each wait. It also bounds the branches for 1009, 1018 and a repeated
      // reference code, which have no limit of their own.
      if (elapsed() > t.deadline) return std::unexpected(ConnectorError::provider("timeout", std::string(kNotReady)));
    }
  }
}

}  // namespace kavro::connectors::ibkr
