/*
 * Keeps the process-wide service config and derives from it the endpoint policy for HTTP calls.
 * set_service_config stores a config and builds its policy under one lock, so the two always
 * match; the readers take the same lock and return copies, or a pointer to a policy that is never
 * freed. Without a host there is no policy.
 */
#include "kavro/app/service_account/service_config.hpp"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kavro/app/service_account/endpoints.hpp"

namespace kavro::app {

namespace {

// One built policy: the rows point into `host`, so both live together.
struct BuiltPolicy {
  std::string host;
  std::vector<net::ReadEndpoint> rows;
  net::EndpointPolicy policy{};
};

constexpr std::array<std::string_view, 4> kForbiddenFragments{"order", "withdraw", "transfer", "deposit"};

struct State {
  std::mutex mutex;
  ServiceConfig config;
  // Every policy ever built stays: a context may still hold a pointer.
  std::deque<std::unique_ptr<BuiltPolicy>> built;
  const net::EndpointPolicy* current = nullptr;
};

State& state() {
  static State s;
  return s;
}

// The caller must hold s.mutex, since this reads the config and appends to built.
const net::EndpointPolicy* build_policy(State& s) {
  if (s.config.host.empty()) return nullptr;
  auto b = std::make_unique<BuiltPolicy>();
  b->host = s.config.host;
  for (const auto& row : account_endpoint_rows()) {
    net::ReadEndpoint r = row;
    // Points at the heap copy in b, whose address stays the same when the unique_ptr moves into
    // built.
    r.host = b->host;
    b->rows.push_back(r);
  }
  // Assigned only after the loop, once rows is complete.
  b->policy.reads = b->rows;
  b->policy.hosts = {};
  b->policy.writes = {};
  b->policy.forbidden_fragments = kForbiddenFragments;
  b->policy.rate_per_sec = s.config.rate_per_sec.value_or(2.0);
  b->policy.burst = 20;
  b->policy.provider = core::ProviderId::ReferenceData;
  s.built.push_back(std::move(b));
  return &s.built.back()->policy;
}

}  // namespace

void set_service_config(ServiceConfig config) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.config = std::move(config);
  s.current = build_policy(s);
}

ServiceConfig service_config() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.config;
}

std::string service_host() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.config.host;
}

std::string service_support_email() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.config.support_email;
}

std::string service_origin() {
  const std::string host = service_host();
  return host.empty() ? std::string() : "https://" + host;
}

// Both sides of an OPAQUE login must use the same context, so changing this text or the host
// breaks the exchange.
std::string opaque_context() { return service_host() + " OPAQUE v1"; }

bool service_available() { return !service_host().empty(); }

// Null until a config with a host is set. A pointer obtained earlier stays valid after a new
// config but keeps the old host and rate.
const net::EndpointPolicy* service_endpoint_policy() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.current;
}

}  // namespace kavro::app
