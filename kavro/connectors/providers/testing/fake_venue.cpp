#include "kavro/connectors/providers/testing/fake_venue.hpp"

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::testing {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(percent_decode(pair), "");
      } else {
        out.emplace_back(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

const std::string* FakeRequest::param(std::string_view key) const {
  auto it = query.find(std::string(key));
  return it == query.end() ? nullptr : &it->second;
}

FakeRequest split_request(const net::testing::RecordedRequest& request) {
  FakeRequest r;
  r.method = request.method;
  r.raw = &request;
  const std::size_t q = request.target.find('?');
  r.path = request.target.substr(0, q);
  if (q != std::string::npos) {
    r.raw_query = request.target.substr(q + 1);
    for (auto& [k, v] : parse_form(r.raw_query)) r.query[k] = v;
  }
  return r;
}

net::testing::ScriptedReply json_reply(int status, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
  net::testing::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

std::optional<FakeFault> parse_fake_fault(std::string_view text, int default_status) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  FakeFault f;
  f.status = default_status;
  f.path = std::string(text.substr(0, eq));
  std::string_view rest = text.substr(eq + 1);
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    const auto status = parse_i64_text(rest.substr(at + 1));
    if (!status || *status < 100 || *status > 599) return std::nullopt;
    f.status = static_cast<int>(*status);
    rest = rest.substr(0, at);
  }
  if (rest.empty()) return std::nullopt;
  f.code = std::string(rest);
  return f;
}

namespace {
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}
}  // namespace

void block_stop_signals() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void write_request_log(const std::string& path, const std::vector<net::testing::RecordedRequest>& requests) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : requests) {
    core::json::Object o;
    o.insert("method", core::json::Value::string(r.method));
    o.insert("target", core::json::Value::string(r.target));
    o.insert("body", core::json::Value::string(r.body));
    core::json::Array headers;
    for (const auto& [name, value] : r.headers) {
      headers.push_back(core::json::Value::array({core::json::Value::string(name), core::json::Value::string(value)}));
    }
    o.insert("headers", core::json::Value::array(std::move(headers)));
    out << core::json::to_text(core::json::Value::object(std::move(o))) << '\n';
  }
}

int serve_until_stopped(const net::testing::ScriptedServer& server) {
  block_stop_signals();
  sigset_t signals = stop_signals();
  std::printf("listening %s\n", server.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

std::optional<FakePaging> parse_fake_paging(std::string_view text) {
  FakePaging f;
  const auto colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  if (kind == "ignore-from" && colon == std::string_view::npos) {
    f.kind = FakePaging::Kind::IgnoreFrom;
    f.times = -1;
    return f;
  }
  if (kind == "repeat") {
    f.kind = FakePaging::Kind::Repeat;
  } else if (kind == "empty") {
    f.kind = FakePaging::Kind::Empty;
  } else {
    return std::nullopt;
  }
  if (colon == std::string_view::npos) return f;
  const std::string_view n = text.substr(colon + 1);
  int v = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < n.size() && n[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == n.size() || n.size() - i > 6) return std::nullopt;
  for (; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') return std::nullopt;
    v = v * 10 + (n[i] - '0');
  }
  f.times = negative ? -v : v;
  return f;
}

}  // namespace kavro::connectors::testing
