// Shared pieces of the venues' loopback stand-ins: a request split into path
// and decoded query, JSON replies, and serving from the developer tool until
// the caller is done.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::testing {

struct FakeRequest {
  std::string method;
  std::string path;                           // without the query
  std::string raw_query;                      // as sent, without '?'
  std::map<std::string, std::string> query;   // percent-decoded; a repeated key keeps the last value
  const net::testing::RecordedRequest* raw = nullptr;

  [[nodiscard]] const std::string* param(std::string_view key) const;
  [[nodiscard]] const std::string* header(std::string_view name) const { return raw->header(name); }
};

[[nodiscard]] FakeRequest split_request(const net::testing::RecordedRequest& request);
// "a=1&b=x%20y" as pairs, percent-decoded ('+' is a blank).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);
[[nodiscard]] std::string percent_decode(std::string_view text);

[[nodiscard]] net::testing::ScriptedReply json_reply(int status, std::string body,
                                                     std::vector<std::pair<std::string, std::string>> headers = {});

// A fault a stand-in is told to answer with: "PATH=CODE[@STATUS]" (status
// 100 to 599, `default_status` when not given). The venue decides what a
// code means.
struct FakeFault {
  std::string path;
  std::string code;
  int status = 200;
};
[[nodiscard]] std::optional<FakeFault> parse_fake_fault(std::string_view text, int default_status = 200);

// A paging fault a stand-in is told to serve on its paged lists: `repeat`
// serves the page before again, `empty` a page without rows and without a
// further cursor, each on a request past the first page of a walk, `times`
// times (-1: always); `ignore-from` answers every page as if no start (id,
// cursor) had been sent.
struct FakePaging {
  enum class Kind { Repeat, Empty, IgnoreFrom };
  Kind kind = Kind::Repeat;
  int times = 1;
  // Whether a request past the first page gets the fault (counted).
  bool hit() {
    if (times == 0) return false;
    if (times > 0) --times;
    return true;
  }
};
// "repeat[:TIMES]", "empty[:TIMES]" or "ignore-from".
[[nodiscard]] std::optional<FakePaging> parse_fake_paging(std::string_view text);

// Replies a stand-in was told to give instead of its own, per path, each
// used once in the order given. Not locked: the stand-in holds its own lock.
class FaultQueue {
 public:
  void push(const std::string& path, net::testing::ScriptedReply reply) { faults_[path].push_back(std::move(reply)); }
  // The next reply queued for `path`, taken off the queue.
  [[nodiscard]] std::optional<net::testing::ScriptedReply> take(const std::string& path) {
    auto it = faults_.find(path);
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    net::testing::ScriptedReply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }

 private:
  std::map<std::string, std::deque<net::testing::ScriptedReply>> faults_;
};

// Blocks SIGINT and SIGTERM in the calling thread; call it before the
// stand-in's server starts, so the server's thread inherits the mask and the
// stop signal reaches serve_until_stopped (and a request log is still written).
void block_stop_signals();

// Prints "listening <base url>" on stdout, then serves until the process
// gets SIGINT or SIGTERM. For `kavro-dev fake …`.
int serve_until_stopped(const net::testing::ScriptedServer& server);

// One JSON line per request: {"method","target","body","headers":[[name,value],…]}.
void write_request_log(const std::string& path, const std::vector<net::testing::RecordedRequest>& requests);

}  // namespace kavro::connectors::testing
