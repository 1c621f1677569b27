// A stand-in for the maker's service on 127.0.0.1 (plain http), for the
// unit tests, `kavro-dev service standin` and the suite: the 27 rows of the
// allow-list over a small state machine (pending registrations and their
// e-mailed codes, one-time tickets, accounts with their OPAQUE records,
// login attempts, devices, browsers, step-up, a device limit), answering
// with the test OPAQUE server.
//
// It refuses what the real service must refuse: an unsigned row without
// `Origin: https://<host>`, a signed row with any Origin, a bad signature,
// a time stamp beyond ±300 s, a nonce seen before, a revoked device.
//
// Control routes (POST, JSON bodies, never part of the log):
//   /__standin/log     {"clear"?:bool} → {"requests":[{method,path,headers:[[n,v]…],body}]}
//   /__standin/code    {"email"} → {"code"} (the registration code, or the step-up code)
//   /__standin/script  {"path","status","headers"?:[[n,v]],"body"?,"delay_ms"?,"close"?,"apply"?} → {"ok":true}
//                      queued per path, first in first out, served before the state machine;
//                      with "apply" the state machine handles the request and only the
//                      delay or the close is the script's (a service that did the work
//                      and whose answer is late or lost)
//   /__standin/set     {"step_up"?,"device_limit"?,"clock_offset_ms"?,"key_state"?:{"email","value"},
//                       "browser"?:{"email","handle","ua_family","approved"?,"remember"?}} → {"ok":true}
//   /__standin/device  {"email","device_id","public_key"} → {"handle"} (a PC joined without sign-in)
//   /__standin/revoke  {"handle"} → {"ok":true}
//   /__standin/reset   {} → {"ok":true}
// The sync and keys rows, and their own control routes, are in
// service_standin_sync.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kavro/e2e/opaque.hpp"
#include "kavro/e2e/testing/opaque_server.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app::testing {

struct StandinOptions {
  std::string host = "svc.kavro.test";
  e2e::OpaqueKsf ksf = e2e::OpaqueKsf::Argon2id;  // only for the log of what it expects
  std::uint32_t device_limit = 5;
};

struct StandinRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct StandinReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool close = false;
  bool apply = false;  // handled by the state machine; only delay and close are the script's
};

class ServiceStandin {
 public:
  explicit ServiceStandin(StandinOptions options = {});
  ~ServiceStandin();
  ServiceStandin(const ServiceStandin&) = delete;
  ServiceStandin& operator=(const ServiceStandin&) = delete;

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::uint16_t port() const;

  // The same as the control routes, for in-process tests.
  [[nodiscard]] std::vector<StandinRequest> requests() const;
  void clear_requests();
  [[nodiscard]] std::optional<std::string> code_for(const std::string& email) const;
  void script(const std::string& path, StandinReply reply);
  void set_step_up(bool on);
  void set_device_limit(std::uint32_t n);
  void set_clock_offset(std::int64_t ms);
  void set_key_state(const std::string& email, const std::string& value);
  void add_browser(const std::string& email, const std::string& handle, const std::string& ua_family, bool approved);
  void revoke(const std::string& handle);
  void reset();
  // Devices the stand-in knows, active or not: handle → device id.
  [[nodiscard]] std::map<std::string, std::string> device_ids() const;

 private:
  struct State;
  net::testing::ScriptedReply handle(const net::testing::RecordedRequest& req);
  // The reply to one request; a scripted "apply" entry taken for it is left in `late`.
  net::testing::ScriptedReply answer(const net::testing::RecordedRequest& req, std::optional<StandinReply>& late);

  StandinOptions options_;
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

}  // namespace kavro::app::testing
