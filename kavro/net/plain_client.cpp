/*
 * Sends one HTTP request per call over a fresh libcurl handle and turns the outcome into a
 * PlainResponse or a NetError. send copies the headers into a curl list, sets the options, runs
 * the transfer, and lets on_header and on_body fill a Transfer on its stack. The global libcurl
 * setup comes first, through create, and its result is kept for the whole process. Calls to send
 * share only the client's options, which they do not change.
 */
#include "kavro/net/plain_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string_view>

#include <curl/curl.h>

namespace kavro::net {
namespace {

// The static runs curl_global_init once, even when threads race for it, and keeps its result:
// after a failed setup every later call reports the same error.
std::optional<NetError> curl_ready() {
  static const CURLcode kInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (kInit != CURLE_OK) return NetError::network(curl_easy_strerror(kInit));
  return std::nullopt;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Header lines may carry a key: their bytes are cleared before curl frees them.
struct HeaderList {
  curl_slist* list = nullptr;
  // The walk needs p->next, so the bytes are cleared while the nodes still exist and the list is
  // freed afterwards. An empty list skips the loop, and curl_slist_free_all accepts null.
  ~HeaderList() {
    for (curl_slist* p = list; p != nullptr; p = p->next) {
      volatile char* c = p->data;
      while (*c != '\0') *c++ = '\0';
    }
    curl_slist_free_all(list);
  }
};

struct Transfer {
  std::size_t cap = 0;
  bool over_cap = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly cap bytes passes. With a cap of 64, a chunk that would bring the total to 65
  // is refused whole, and over_cap tells send why curl reports a write error.
  if (t->body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line (after a 100 Continue) starts a new header block.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return n;
  }
  // Splits at the first colon, so a value such as a URL keeps its own colons. The blank line that
  // ends the block has no colon and is skipped, still returning n, because any other count would
  // abort the transfer.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
      s.remove_suffix(1);
    }
    return s;
  };
  t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return n;
}

bool is_loopback(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    in_addr a;
    std::memcpy(&a, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, sizeof a);
    return (ntohl(a.s_addr) >> 24) == 127U;
  }
  if (addr->sa_family == AF_INET6) {
    in6_addr a;
    std::memcpy(&a, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, sizeof a);
    return IN6_IS_ADDR_LOOPBACK(&a) != 0;
  }
  return false;
}

// curl calls this after resolving the name, with the address it is about to use, so the check sees
// the real target and not the host text. CURL_SOCKET_BAD makes that connection attempt fail.
curl_socket_t open_loopback_only(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || !is_loopback(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

}  // namespace

std::expected<PlainClient, NetError> PlainClient::create(PlainClientOptions options) {
  if (auto err = curl_ready()) return std::unexpected(*err);
  // One handle proves that transfers can be made at all.
  Easy probe(curl_easy_init());
  if (!probe) return std::unexpected(NetError::network("cannot set up the HTTP client"));
  return PlainClient(std::move(options));
}

std::expected<PlainResponse, NetError> PlainClient::send(const PlainRequest& request) const {
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(NetError::network("cannot set up the HTTP client"));
  CURL* h = easy.get();
  Transfer t;
  t.cap = options_.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  // curl keeps a pointer to this list and does not copy it, so it has to live until the transfer
  // is over.
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would start a further header line, and a colon in a name would end
    // the name early.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(NetError::invalid_request("header name or value not allowed"));
    }
    std::string line = name + ": " + value;
    // curl copies the string, so the local line can be cleared right away. On failure null comes
    // back and the old list still belongs to headers, hence the separate variable.
    curl_slist* next = curl_slist_append(headers.list, line.c_str());
    // This copy may hold a key too; volatile so the clearing is not dropped.
    for (volatile char* c = line.data(); *c != '\0'; ++c) *c = '\0';
    if (next == nullptr) return std::unexpected(NetError::network("out of memory"));
    headers.list = next;
  }
  curl_slist* connect_to = nullptr;
  struct ConnectTo {
    // A reference, so the destructor frees the list as it stands at the end and not the null it
    // started from.
    curl_slist*& l;
    ~ConnectTo() { curl_slist_free_all(l); }
  } connect_to_guard{connect_to};
  for (const std::string& entry : options_.connect_to) {
    curl_slist* next = curl_slist_append(connect_to, entry.c_str());
    if (next == nullptr) return std::unexpected(NetError::network("out of memory"));
    connect_to = next;
  }

  // libcurl takes 0 as no overall limit, so a total_timeout of zero does not mean an immediate
  // timeout.
  const long timeout_ms = static_cast<long>(options_.total_timeout.count());
  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.protocols.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options_.protocols.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L) == CURLE_OK;
  // Keeps libcurl from using signals for its timeouts, which matters in a program with threads.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  // Ends the transfer early when the server announces a larger size; on_body covers replies whose
  // length is not known in advance.
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes)) ==
                 CURLE_OK;
  if (options_.loopback_only) {
    ok = ok && curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_only) == CURLE_OK;
  }
  if (options_.ca_file) ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str()) == CURLE_OK;
  if (connect_to != nullptr) ok = ok && curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to) == CURLE_OK;
  if (request.method == "POST") {
    const std::string& payload = request.body ? *request.body : std::string();
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    // The size has to be set before COPYPOSTFIELDS, which otherwise measures the body with strlen
    // and would cut it at a zero byte.
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str()) == CURLE_OK;
  } else if (request.method == "GET") {
    if (request.body) return std::unexpected(NetError::invalid_request("a GET request carries no body"));
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    return std::unexpected(NetError::invalid_request("method not allowed: " + request.method));
  }
  if (!ok) return std::unexpected(NetError::network("cannot configure the HTTP request"));

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Too large a body is still a reply: status and headers are returned and the partial body is
  // dropped.
  if (rc == CURLE_WRITE_ERROR && t.over_cap && status != 0) {
    return PlainResponse{status, std::move(t.headers), {}, true};
  }
  if (rc == CURLE_FILESIZE_EXCEEDED && status != 0) return PlainResponse{status, std::move(t.headers), {}, true};
  // The library's own text of the failure: curl's error buffer names the
  // host and address, which callers show and store.
  if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(NetError{NetError::Kind::Timeout, curl_easy_strerror(rc), 0, {}});
  if (rc != CURLE_OK) return std::unexpected(NetError::network(curl_easy_strerror(rc)));
  return PlainResponse{status, std::move(t.headers), std::move(t.body), false};
}

}  // namespace kavro::net
