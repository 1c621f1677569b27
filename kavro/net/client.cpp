/*
 * Turns a request into libcurl transfers and repeats them until an outcome is final or the retries
 * run out. send_with_retry drives it: the guard picks host and path, then each round builds an
 * OutgoingRequest, lets the signer change it, checks the result and hands it to perform, whose
 * curl callbacks collect the reply in a Transfer on the stack. send_json adds the status check and
 * the JSON parse. Copies of a NetClient share handle pool, counters and buckets through shared
 * pointers. net_client_new has to come first, since it initialises libcurl; client_with_base_url
 * then swaps in another transport.
 */
#include "kavro/net/client.hpp"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/result.hpp"
#include "kavro/net/excerpt.hpp"

namespace kavro::net {

// ---------------------------------------------------------------------------
// Transport: reusable curl easy handles and the settings of one client.

class HttpLayer {
 public:
  // The two settings are fixed for the life of the layer, so they are read without the mutex; that
  // guards the idle handles alone.
  HttpLayer(std::optional<std::string> user_agent, bool allow_plain_http)
      : user_agent_(std::move(user_agent)), allow_plain_http_(allow_plain_http) {}
  // The layer owns raw curl handles, and a copy would clean up the same ones a second time.
  HttpLayer(const HttpLayer&) = delete;
  HttpLayer& operator=(const HttpLayer&) = delete;
  // Frees the idle handles alone. One still lent out by acquire is not in the list, so it must be
  // back before the layer goes.
  ~HttpLayer() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  const std::optional<std::string>& user_agent() const { return user_agent_; }
  bool allow_plain_http() const { return allow_plain_http_; }

  // A reset handle; reused handles keep their connection cache.
  CURL* acquire() {
    {
      // The lock covers taking a handle from the pool, not the transfer, so several threads can
      // send at once, each on its own handle.
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        // The reset drops the options of the earlier attempt, among them pointers to its local
        // Transfer, error buffer and header list, which are gone by now. Live connections survive
        // it, so a later request to the same host can skip the TLS handshake.
        curl_easy_reset(h);
        return h;
      }
    }
    // Null when curl cannot create a handle; perform checks for it.
    return curl_easy_init();
  }
  // Takes back a handle from acquire. With eight already idle it is destroyed along with its
  // connections, so a burst of parallel requests leaves at most eight behind.
  void release(CURL* h) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::optional<std::string> user_agent_;
  bool allow_plain_http_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

namespace {

constexpr std::string_view kUserAgent = "Kavro/1.4.0 (read-only analytics)";

// Touches A to Z alone and ignores the locale, so header names compare the same on every machine.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The static runs curl_global_init once, even when threads race to create clients, and keeps its
// result. A failure is therefore permanent for the process: later calls return the same error
// without another try.
std::optional<NetError> global_init() {
  static const CURLcode kInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (kInit != CURLE_OK) return NetError::network(curl_easy_strerror(kInit));
  return std::nullopt;
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    // isalnum is undefined for negative values, which a plain char above 0x7F can have; hence the
    // unsigned copy.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// A header name as servers and proxies compare it: lower case, "_" read as "-".
std::string header_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = c == '_' ? '-' : ascii_lower(c);
  return key;
}

// Headers that would let a caller change the framing, the protocol, the
// target host, path or method a server acts on, behind the guard's back.
bool is_reserved_header(std::string_view name) {
  // Compared with the output of header_key, so new entries must be lower case and written with
  // "-"; one with a capital or "_" would never match.
  static constexpr std::string_view kReserved[] = {
      "host",          "content-length",   "transfer-encoding", "x-http-method", "x-http-method-override",
      "x-method-override", "x-original-url", "x-rewrite-url",   "x-original-method", "forwarded",
      "upgrade",       "connection",       "http2-settings",    "te",            "keep-alive",
      "proxy-connection"};
  const std::string key = header_key(name);
  // A prefix rule for the whole family: "X_Forwarded_Host" becomes "x-forwarded-host" and is
  // refused like its usual spelling.
  if (key.starts_with("x-forwarded-")) return true;
  return std::any_of(std::begin(kReserved), std::end(kReserved), [&](std::string_view r) { return r == key; });
}

// Returns the reason for a refusal, or nothing when the header may go out. The value itself is
// left out of the text, as it may hold a credential.
std::optional<std::string> check_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return std::string("invalid header name");
  if (is_reserved_header(name)) return "header " + std::string(name) + " may not be set by the caller";
  // CR or LF would end the line and start a header of the value's choosing, and a NUL would cut
  // the line short where it passes to curl as a C string. The explicit length 3 keeps that NUL in
  // the search set.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return "invalid value of header " + std::string(name);
  }
  return std::nullopt;
}

// The value of one hex digit in either case, or -1, which form_decode uses to tell a real escape
// from a stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form or query key as a server reads it: "+" is a space, %XX a byte.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%5F" gives 5 * 16 + 15 = 95, the underscore. An incomplete or malformed escape such as
      // "%5" or "%zz" fails the test above and is copied as it stands.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Query and form keys that frameworks read as the method to dispatch.
std::optional<std::string> check_form_keys(std::string_view encoded, std::string_view where) {
  std::size_t pos = 0;
  // The "<=" lets an empty text through once, with an empty key that matches nothing. After the
  // last pair amp equals the size, so pos steps past it and the loop ends.
  while (pos <= encoded.size()) {
    const std::size_t amp = std::min(encoded.find('&', pos), encoded.size());
    const auto pair = encoded.substr(pos, amp - pos);
    // Decoded first, then folded, so disguised spellings meet in one form: in "a=1&%5Fmethod=PUT"
    // the second key decodes to "_method" and folds to "-method". That is why the list below has
    // "-method" and no underscore. A pair without "=" counts as a key in full.
    const std::string key = header_key(form_decode(pair.substr(0, std::min(pair.find('='), pair.size()))));
    if (key == "-method" || key == "x-http-method-override" || key == "x-http-method" || key == "x-method-override") {
      return std::string(where) + " parameter " + form_decode(pair.substr(0, std::min(pair.find('='), pair.size()))) +
             " may not be set by the caller";
    }
    pos = amp + 1;
  }
  return std::nullopt;
}

// Parameters and case do not matter: "Application/X-WWW-Form-Urlencoded ; charset=utf-8" is cut at
// the semicolon, loses the trailing space, is lowered and matches.
bool is_form_type(std::string_view content_type) {
  const auto semi = std::min(content_type.find(';'), content_type.size());
  std::string type(content_type.substr(0, semi));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  for (char& c : type) c = ascii_lower(c);
  return type == "application/x-www-form-urlencoded";
}

// Everything about an attempt that can be refused before it goes out: such
// a request is an error of the caller, sent never and retried never.
std::optional<std::string> check_outgoing(const NetRequest& request, const OutgoingRequest& out) {
  for (const auto& [name, value] : out.headers) {
    if (auto bad = check_header(name, value)) return bad;
  }
  if (request.content_type) {
    if (auto bad = check_header("Content-Type", *request.content_type)) return bad;
  }
  if (auto bad = check_form_keys(out.query, "query")) return bad;
  if (out.method == RequestMethod::Get && (out.body || request.raw_body)) {
    return std::string("a GET request cannot carry a body");
  }
  if (request.content_type && is_form_type(*request.content_type)) {
    // out.body wins over raw_body here just as in perform; the two must keep the same order, or
    // the bytes checked would not be the bytes sent.
    if (out.body) {
      if (auto bad = check_form_keys(*out.body, "form")) return bad;
    } else if (request.raw_body) {
      const std::string_view raw(reinterpret_cast<const char*>(request.raw_body->data()), request.raw_body->size());
      if (auto bad = check_form_keys(raw, "form")) return bad;
    }
  }
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends a line, which curl copies. On failure the list stays as it was and still belongs to the
// caller.
bool slist_add(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  // Appending to a non-empty list returns the same head. Without this release, reset would free
  // the very nodes it is about to own.
  list.release();
  list.reset(next);
  return true;
}

// One attempt's reply as it arrives.
struct Transfer {
  std::uint64_t cap = 0;
  bool reply_started = false;  // a final (non-1xx) status line arrived
  int status = 0;              // of the last status line
  // Points at the request's callback, which may itself be empty; on_body tests both the pointer
  // and the function.
  const std::function<void(std::string_view, const NamedValues&)>* on_block = nullptr;
  // Tells a stop made by on_body from other write errors, which curl reports with the same code.
  bool too_large = false;
  NamedValues headers;
  std::string body;
};

// curl calls this once per header line, with data that is not NUL-terminated. Any return value
// other than n aborts the transfer, so lines that are of no use are skipped by returning n.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block: interim (1xx) replies do not count as the reply.
    t->headers.clear();
    const std::size_t sp = line.find(' ');
    int code = 0;
    if (sp != std::string_view::npos) {
      const auto digits = line.substr(sp + 1, 3);
      // "HTTP/1.1 200 OK" has its first space at 8, so the digits are "200". If nothing can be
      // parsed, code stays 0, which counts as a started reply but not as a 2xx one.
      std::from_chars(digits.data(), digits.data() + digits.size(), code);
    }
    t->status = code;
    if (code < 100 || code >= 200) t->reply_started = true;
    return n;
  }
  // Skips the blank line that ends a block, and continuation lines, which begin with white space
  // and have no name of their own.
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return n;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = ascii_lower(c);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const bool printable = std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  // A value with other bytes is dropped together with its name, not shortened. An empty value
  // passes the test and is kept.
  if (printable) t->headers.emplace_back(std::move(name), std::string(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before the append, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, 2 more fit and 3 are refused. This also covers replies that announce no length, which
  // the file size option cannot stop early.
  if (t->body.size() + n > t->cap) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  // Uses the status from on_header, as the transfer is still running. Blocks end wherever the
  // network cut them. An attempt that breaks off after some blocks may be retried, and the next
  // one then hands over its body from the start.
  if (t->on_block != nullptr && *t->on_block && t->status >= 200 && t->status <= 299) {
    (*t->on_block)(std::string_view(data, n), t->headers);
  }
  return n;
}

// A transport error text: the layer's words and the address, query hidden.
NetError transport_error(std::string_view what, const std::string& url) {
  return NetError::network(redact_url_query(std::string(what) + " (" + url + ")"));
}

// perform sets exactly one of the two: reply for any HTTP status, even 500, and error when no
// complete reply came.
struct AttemptOutcome {
  std::optional<NetResponse> reply;
  std::optional<NetError> error;
};

// Makes one attempt and leaves the retry decision to send_with_retry. It does not judge the
// target: out.host and out.path must already have passed the guard.
AttemptOutcome perform(const NetClient& client, const NetRequest& request, const OutgoingRequest& out) {
  std::string url = client.base_url ? *client.base_url : "https://" + out.host;
  url += out.path;
  if (!out.query.empty()) url += "?" + out.query;

  const auto fail = [&](std::string_view what) { return AttemptOutcome{std::nullopt, transport_error(what, url)}; };

  // The request as it will go on the wire; anything unsafe stops here.
  Slist headers;
  for (const auto& [name, value] : out.headers) {
    if (auto bad = check_header(name, value)) return fail(*bad);
    // "Name;" is curl's way of sending a header with an empty value.
    if (!slist_add(headers, value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  std::string_view payload;
  bool has_payload = false;
  if (out.body) {
    payload = *out.body;
    has_payload = true;
  } else if (request.raw_body) {
    // A view, not a copy. curl does not copy POSTFIELDS either, so out and the memory behind
    // raw_body must stay alive and unchanged until the transfer ends.
    payload = std::string_view(reinterpret_cast<const char*>(request.raw_body->data()), request.raw_body->size());
    has_payload = true;
  }
  if (out.method == RequestMethod::Get && has_payload) return fail("a GET request cannot carry a body");
  if (out.method == RequestMethod::Post) {
    if (has_payload && request.content_type) {
      if (auto bad = check_header("Content-Type", *request.content_type)) return fail(*bad);
      if (!slist_add(headers, "Content-Type: " + *request.content_type)) return fail("out of memory");
    } else if (!slist_add(headers, "Content-Type:")) {  // curl would add a form type of its own
      return fail("out of memory");
    }
    // An empty "Expect:" removes curl's own "Expect: 100-continue", which would make a larger POST
    // wait for an interim reply before its body is sent.
    if (!slist_add(headers, "Expect:")) return fail("out of memory");
  }

  CURL* h = client.http->acquire();
  if (h == nullptr) return fail("cannot create a transfer handle");
  // Returns the handle on every way out below, early failures included; without it each failed
  // attempt would lose one.
  struct Release {
    HttpLayer& layer;
    CURL* h;
    ~Release() { layer.release(h); }
  } release{*client.http, h};

  Transfer t;
  t.cap = client.max_reply_bytes;
  t.on_block = &request.on_body_block;
  char errbuf[CURL_ERROR_SIZE] = {};
  // At least 1 ms, because curl reads 0 as "use the default" for connecting and as "no limit" for
  // the whole transfer.
  const auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); };
  const char* protocols = client.http->allow_plain_http() ? "http,https" : "https";

  // The chain stops at the first option that fails, and the request is then not sent. An option
  // curl does not support, such as a protocol limit, thus ends in an error instead of a transfer
  // without it.
  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
  // Keeps curl from using signals for time-outs, which do not work in a program with several
  // threads.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A redirect could lead to a host or path the guard has not approved, so a 3xx comes back as an
  // ordinary reply.
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;  // never a proxy from the environment
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  // 2 demands that the certificate name the host in the URL. The peer check above covers just the
  // chain of trust, so both are needed.
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Sets the lowest version accepted; TLS 1.3 is still negotiated where both sides have it.
  ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(client.connect_timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(client.attempt_timeout)) == CURLE_OK;
  // Ends the transfer early when the announced length is over the limit. The option is signed,
  // hence the clamp to INT64_MAX.
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(std::min<std::uint64_t>(client.max_reply_bytes, INT64_MAX))) ==
                 CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (client.http->user_agent()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, client.http->user_agent()->c_str()) == CURLE_OK;
  }
  if (out.method == RequestMethod::Get) {
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    // An explicit size and buffer: without them curl would read the body from stdin.
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, has_payload ? payload.data() : "") == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (!ok) return fail(errbuf[0] != '\0' ? errbuf : "cannot set up the request");

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // A time-out counts as such while no final status line has come. Once a reply has begun, it is
    // reported as a transport error with curl's own text instead.
    if (rc == CURLE_OPERATION_TIMEDOUT && !t.reply_started) return {std::nullopt, NetError::timeout()};
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail("response too large");
    return fail(errbuf[0] != '\0' ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  NetResponse reply;
  reply.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  reply.headers = std::move(t.headers);
  // Bytes are kept for 2xx replies alone. An error reply is turned into text even with want_bytes,
  // so its body can still be quoted in a message.
  if (request.want_bytes && reply.status >= 200 && reply.status <= 299) {
    reply.bytes.emplace(t.body.begin(), t.body.end());
  } else {
    reply.body = utf8_lossy(t.body);
  }
  return {std::move(reply), std::nullopt};
}

// Cuts towards zero: 1.9 ms becomes 1 ms, and anything under a millisecond becomes 0.
std::chrono::milliseconds whole_millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

bool is_loopback_host(std::string_view host) {
  // curl's URL parser returns an IPv6 host with its brackets, so "[::1]" is the form to compare.
  if (equals_ci(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const auto piece = host.substr(pos, dot - pos);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || piece.size() > 3 || ec != std::errc() || p != piece.data() + piece.size() || value > 255) {
      return false;
    }
    if (parts == 0 && value != 127) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

}  // namespace

// ---------------------------------------------------------------------------

NetRequest request_query_param(NetRequest request, std::string key, std::string value) {
  request.query.emplace_back(std::move(key), std::move(value));
  return request;
}

std::string encode_query_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // A pair always leaves at least "=", so an empty out means this is the first pair, even if its
    // key and value are empty. The pairs (a, 1) and (b, "x y") give "a=1&b=x%20y".
    if (!out.empty()) out += '&';
    out += percent_encode(key);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::string encode_request_query(const NetRequest& request) { return encode_query_pairs(request.query); }

// The result is a view into `headers` and is valid just as long as they are. With duplicates the
// first one wins.
std::optional<std::string_view> header_lookup_ci(std::span<const std::pair<std::string, std::string>> headers,
                                                 std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equals_ci(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  // Removes one plus sign: " +120 " gives 120, while "+" alone is empty and gives nothing.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t secs = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
  // A number too large for 64 bits sets ec, and trailing text such as "5s" stops before the end;
  // both give nothing, and send_with_retry then backs off on its own schedule.
  if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
  // from_chars takes no sign of its own, so "+-5" or "++5" are already refused.
  return secs;
}

std::expected<NetClient, NetError> net_client_new(const EndpointPolicy& policy) {
  if (auto err = global_init()) return std::unexpected(*err);
  NetClient client;
  // The client keeps a pointer, not a copy, so the policy must outlive the client and every copy
  // of it.
  client.policy = &policy;
  client.http = std::make_shared<HttpLayer>(std::string(kUserAgent), false);
  client.stats = std::make_shared<NetStats>();
  client.buckets = std::make_shared<BucketMap>();
  // Copied from the policy, so the owner can change the rate of one client and leave the policy
  // alone.
  client.rate_per_sec = policy.rate_per_sec;
  client.burst = policy.burst;
  client.timer = system_timer();
  return client;
}

std::expected<NetClient, NetError> client_with_base_url(NetClient client, std::string url) {
  // A base URL sends every request past the host allow-list, so it may only
  // lead to this machine: tests and local servers, never stored settings.
  // It names the server and nothing else: a path, query, fragment or user
  // part would change or hide the path the guard approved.
  const auto refuse = [&] {
    return std::unexpected(NetError::invalid_request(
        "base URL " + redact_url_query(url) +
        " must be an http(s) address on the loopback interface: scheme, host and port only"));
  };
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return refuse();
  const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
  // Raw marks first: a parser takes an empty "#" or "?" for none at all.
  if (rest.find_first_of("?#@\\") != std::string_view::npos) return refuse();
  for (char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    // Refuses spaces, control characters and non-ASCII bytes, and "%" because a parser may decode
    // an escape in the host to something other than what the text shows.
    if (c <= 0x20 || c >= 0x7F || ch == '%') return refuse();
  }
  const auto slash = rest.find('/');
  if (slash != std::string_view::npos && rest.substr(slash) != "/") return refuse();
  CURLU* u = curl_url();
  if (u == nullptr) return refuse();
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_url{u};
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return refuse();
  // Copies one part of the parsed URL and frees curl's string. Nothing comes back when the part is
  // absent, so the tests below can read "present" as "refuse".
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string s(text);
    curl_free(text);
    return s;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  const auto path = part(CURLUPART_PATH);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || !is_loopback_host(*host) ||
      part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS) || part(CURLUPART_QUERY) ||
      part(CURLUPART_FRAGMENT) || part(CURLUPART_ZONEID) || (path && *path != "/" && !path->empty())) {
    return refuse();
  }
  // Rebuilt from its parts, so what is sent is exactly what was checked.
  std::string base = *scheme + "://" + *host;
  // The port is there only if the URL named one; otherwise the scheme's default applies. The
  // closing slash is gone by now, as out.path follows directly in perform.
  if (const auto port = part(CURLUPART_PORT)) base += ":" + *port;
  client.base_url = std::move(base);
  // A new layer, because the old one allows https alone and its settings cannot change. Counters
  // and buckets stay shared with the client passed in.
  client.http = std::make_shared<HttpLayer>(std::nullopt, true);
  return client;
}

std::expected<NetClient, NetError> client_with_base_url_str(NetClient client, std::string_view url) {
  return client_with_base_url(std::move(client), std::string(url));
}

// A missing endpoint is a programming error, not a refusal, so it ends the process instead of
// returning an error a caller could retry or ignore.
std::expected<GuardedTarget, NetError> prepare_request(const NetClient& client, const NetRequest& request) {
  if (request.endpoint == nullptr) {
    std::fputs("kavro::net: a request without an endpoint reached the guard\n", stderr);
    std::abort();
  }
  return prepare_request(*client.policy, client.host_overrides, *client.stats, *request.endpoint, request.path_params);
}

std::shared_ptr<TokenBucket> host_rate_bucket(const NetClient& client, std::string_view host) {
  return bucket_for_host(*client.buckets, host, client.rate_per_sec, client.burst, *client.timer);
}

std::chrono::milliseconds retry_backoff_delay(const NetClient& client, std::uint32_t retry) {
  // Negative settings count as 0; cast directly to unsigned they would turn into enormous delays.
  const std::uint64_t b = static_cast<std::uint64_t>(std::max<std::int64_t>(whole_millis(client.backoff_base).count(), 0));
  const std::uint64_t c = static_cast<std::uint64_t>(std::max<std::int64_t>(whole_millis(client.backoff_cap).count(), 0));
  const std::uint32_t n = std::max<std::uint32_t>(retry, 1);
  // b · 2^(n−1), saturating long before it could overflow.
  std::uint64_t d = b;
  // With base 500 ms and cap 30 s, retry 1 gives 500 and retry 5 gives 8000. Retry 7 doubles six
  // times to 32000 and is cut to 30000 below. Doubling happens only while d is under the cap,
  // which came from a signed value, so it cannot wrap.
  for (std::uint32_t i = 1; i < n && d < c; ++i) d *= 2;
  d = std::min(c, d);
  static thread_local std::random_device entropy;
  // Added after the cap, so a delay can exceed it: 30000 gets up to 7501 more. The spread keeps
  // clients that failed together from returning together.
  std::uniform_int_distribution<std::uint64_t> jitter(0, d / 4 + 1);
  return std::chrono::milliseconds(static_cast<std::int64_t>(d + jitter(entropy)));
}

std::expected<NetResponse, NetError> send_with_retry(const NetClient& client, NetRequest request,
                                                     RequestSigner* signer) {
  // 1. The guard, once: a refusal sends nothing and takes no token.
  KAVRO_TRY(GuardedTarget target, prepare_request(client, request));
  const ReadEndpoint& endpoint = *request.endpoint;

  // 2. Credentials, and no body on a GET (it would go out as a POST).
  if (endpoint.signed_ && signer == nullptr) {
    return std::unexpected(NetError::invalid_request(std::string(endpoint.path) + " requires credentials"));
  }
  if (endpoint.method == RequestMethod::Get && (request.body || request.raw_body)) {
    return std::unexpected(NetError::invalid_request("GET " + std::string(endpoint.path) + " cannot carry a body"));
  }

  // 3. The host's bucket, once per call.
  const auto bucket = host_rate_bucket(client, target.host);
  NetStats& stats = *client.stats;
  std::uint32_t attempt = 0;
  while (true) {
    // 4. One attempt, rebuilt and re-signed.
    OutgoingRequest out;
    // Built from the untouched request in every round. Reusing the last one would pile up the
    // signer's headers and parameters and send an old timestamp.
    out.method = endpoint.method;
    out.host = target.host;
    out.path = target.path;
    out.query = encode_request_query(request);
    out.headers = request.headers;
    out.body = request.body;
    if (endpoint.signed_) {
      // A signing error ends the call at once: it is not retried and takes no tokens.
      auto signed_ok = signer->sign(out);
      if (!signed_ok) return std::unexpected(std::move(signed_ok).error());
      // The guard approved this method, host and path; a signer adds
      // credentials and may not send the request anywhere else.
      if (out.method != endpoint.method || out.host != target.host || out.path != target.path) {
        return std::unexpected(NetError::invalid_request("the signer changed the method, host or path of " +
                                                         std::string(endpoint.path)));
      }
    }
    // After signing, so the signer's additions are checked too, and before the tokens are taken,
    // so a refused request costs nothing.
    if (auto bad = check_outgoing(request, out)) return std::unexpected(NetError::invalid_request(*bad));
    // Paid on every attempt, retries included, since the server counts those as well.
    take_tokens(*bucket, token_cost(*bucket, endpoint.weight), *client.timer);
    stats.requests.fetch_add(1);
    // The query is left out of the log line, as a signer may have put a signature there.
    if (auto* log = spdlog::default_logger_raw(); log != nullptr && log->should_log(spdlog::level::debug)) {
      log->debug("kavro_net::client: request provider={} method={} path={} attempt={}", core::as_str(client.policy->provider),
                 method_text(out.method), out.path, attempt);
    }
    AttemptOutcome outcome = perform(client, request, out);

    // 5. What to do next.
    std::optional<std::chrono::nanoseconds> delay;  // unset: back off
    if (outcome.reply) {
      const std::uint16_t status = outcome.reply->status;
      const bool limited = status == 418 || status == 429;
      if (limited) stats.rate_limited.fetch_add(1);
      // Everything below 500 but 418 and 429 is final, so a 404 or a redirect is returned as a
      // reply for the caller to judge.
      if (!limited && status < 500) return std::move(*outcome.reply);
      // Here a 500 or 502 may mean the server acted before it failed, so it goes back to the
      // caller; 418, 429 and 503 go on to a retry.
      if (client.retry_unhandled_only && !limited && status != 503) return std::move(*outcome.reply);
      if (auto header = header_lookup_ci(outcome.reply->headers, "retry-after")) {
        if (auto secs = parse_retry_after(*header)) {
          // A wait equal to the limit is accepted: with 120 s, "120" is slept and "121" ends the
          // call with an error carrying the seconds. This applies to 5xx replies too, and even
          // when no retry is left.
          if (*secs > static_cast<std::uint64_t>(std::max<std::int64_t>(client.retry_after_max.count(), 0))) {
            return std::unexpected(NetError::rate_limited(status, *secs));
          }
          delay = std::chrono::seconds(static_cast<std::int64_t>(*secs));
        }
      }
    } else if (client.retry_unhandled_only) {
      return std::unexpected(std::move(*outcome.error));
    }

    // 6. Retry, or stop with the last outcome.
    if (attempt >= client.max_retries) {
      if (outcome.error) return std::unexpected(std::move(*outcome.error));
      const std::uint16_t status = outcome.reply->status;
      if (status == 418 || status == 429) return std::unexpected(NetError::rate_limited(status, std::nullopt));
      return std::move(*outcome.reply);
    }
    ++attempt;
    stats.retries.fetch_add(1);
    // attempt has just been raised, so the first retry asks for delay 1. A Retry-After of 0 is a
    // set delay and means no wait; it does not fall back to the backoff.
    client.timer->sleep(delay ? *delay : std::chrono::nanoseconds(retry_backoff_delay(client, attempt)));
  }
}

// Does not look at the status; send_json does that first. It reads reply.body, which is empty for
// a 2xx reply to a request with want_bytes, so such a reply has no text to parse here.
std::expected<core::json::Value, NetError> parse_json_response(const NetResponse& reply) {
  auto value = core::json::parse(reply.body);
  if (!value) {
    return std::unexpected(
        NetError::unexpected_response(value.error().display() + "; body starts with: " + http_body_snippet(reply.body)));
  }
  return std::move(*value);
}

std::expected<core::json::Value, NetError> send_json(const NetClient& client, NetRequest request,
                                                     RequestSigner* signer) {
  KAVRO_TRY(NetResponse reply, send_with_retry(client, std::move(request), signer));
  // Tested before parsing, so an HTML error page is reported with its status and not as malformed
  // JSON. send_with_retry can return such replies as a success, for example a 404 or a final 500.
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(NetError::http(reply.status, http_body_snippet(reply.body)));
  }
  return parse_json_response(reply);
}

}  // namespace kavro::net
