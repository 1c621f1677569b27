// kavro-dev net …: the endpoint policies, the read-only guard and the send
// loop from the command line.
#include <charconv>
#include <string>
#include <vector>

#include "kavro/net/client.hpp"
#include "kavro/net/policies.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using net::EndpointPolicy;
using net::ReadEndpoint;

// The match is exact, and an unknown name gives null, which parse turns into an error.
const EndpointPolicy* policy_named(std::string_view name) {
  for (const auto& np : net::named_policies()) {
    if (np.name == name) return np.policy;
  }
  return nullptr;
}

// The shared result of option parsing for guard and http. A non-empty error means the other fields
// mustn't be used. The read pointer refers to an entry of the policy's own table, while the forged
// entry is built here and its path is a view that needs forged_path to stay in place.
struct GuardArgs {
  const EndpointPolicy* policy = nullptr;
  std::optional<ReadEndpoint> forged;
  const ReadEndpoint* read = nullptr;
  std::vector<std::string> params;
  net::HostOverrides overrides;
  net::NamedValues headers, query;
  std::string base_url;
  std::optional<std::uint32_t> max_retries;
  std::optional<std::string> body;
  std::string forged_path;  // storage for the forged entry's path
  std::string error;
};

// Options are handled from left to right and the first error ends the parsing. The order matters
// for --read and --forge, which look into the policy chosen so far.
GuardArgs parse(Args args) {
  GuardArgs g;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    const std::string_view v = has_value ? args[i + 1] : std::string_view();
    // Each option takes a value, so this is checked before the name is looked at: a last argument
    // without one is reported as missing its value, even if the option is unknown.
    if (!has_value) {
      g.error = "missing value for " + std::string(a);
      return g;
    }
    ++i;
    if (a == "--policy") {
      g.policy = policy_named(v);
      if (g.policy == nullptr) g.error = "unknown policy " + std::string(v);
    } else if (a == "--read") {
      std::size_t n = 0;
      std::from_chars(v.data(), v.data() + v.size(), n);
      // Numbers start at 1, so "--read 2" picks reads[1]. Text without a leading number leaves n
      // at 0, which is refused together with numbers beyond the table.
      if (g.policy == nullptr || n == 0 || n > g.policy->reads.size()) {
        g.error = "--read needs --policy first and a read number from 1";
      } else {
        g.read = &g.policy->reads[n - 1];
      }
    } else if (a == "--forge") {
      const auto sp = v.find(' ');
      if (g.policy == nullptr || sp == std::string_view::npos || g.policy->reads.empty()) {
        g.error = "--forge needs --policy first and 'METHOD PATH'";
      } else if (const auto method = v.substr(0, sp); method != "GET" && method != "POST") {
        // Only GET and POST can be requested at all; another method is not
        // quietly tried as a GET.
        g.error = "--forge: method " + std::string(method) + " cannot be requested (GET or POST only)";
      } else {
        g.forged_path = std::string(v.substr(sp + 1));
        // The forged entry borrows the host of the policy's first read, so the guard is tried with
        // a path of the caller's choice on a host the policy uses. Its path stays empty for now:
        // returning this struct may move forged_path, and a view taken here could then dangle. The
        // callers set it once they hold the final object.
        g.forged = ReadEndpoint{g.policy->reads[0].host, {}, "forged", 1,
                                method == "POST" ? net::RequestMethod::Post : net::RequestMethod::Get, false};
      }
    } else if (a == "--param") {
      g.params.emplace_back(v);
    } else if (a == "--override") {
      const auto eq = v.find('=');
      // Without an equals sign, eq is npos and substr takes the whole text as the key, with an
      // empty value. The header and query options below split in the same way.
      g.overrides[std::string(v.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(v.substr(eq + 1));
    } else if (a == "--header") {
      const auto c = v.find(':');
      g.headers.emplace_back(std::string(v.substr(0, c)), c == std::string_view::npos ? "" : std::string(v.substr(c + 1)));
    } else if (a == "--query") {
      const auto eq = v.find('=');
      g.query.emplace_back(std::string(v.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(v.substr(eq + 1)));
    } else if (a == "--base-url") {
      g.base_url = std::string(v);
    } else if (a == "--max-retries") {
      std::uint32_t n = 0;
      std::from_chars(v.data(), v.data() + v.size(), n);
      g.max_retries = n;
    } else if (a == "--body") {
      g.body = std::string(v);
    } else {
      g.error = "unknown option " + std::string(a);
    }
    if (!g.error.empty()) return g;
  }
  if (g.policy == nullptr) g.error = "--policy is required";
  return g;
}

int guard(Args args) {
  GuardArgs g = parse(args);
  if (!g.error.empty()) return dev_fail(g.error);
  if (g.forged) g.forged->path = g.forged_path;  // the entry views this object's text
  // If both options were given, the forged entry wins over the numbered read.
  const ReadEndpoint* entry = g.forged ? &*g.forged : g.read;
  if (entry == nullptr) return dev_fail("--read or --forge is required");
  net::NetStats stats;
  auto got = net::prepare_request(*g.policy, g.overrides, stats, *entry, g.params);
  // Read after prepare_request has run, so the count includes this attempt. It is added to the
  // success line and to the error line alike.
  const std::string blocked = " blocked=" + std::to_string(stats.blocked.load());
  if (!got) return dev_fail(got.error().display() + blocked);
  return dev_ok(got->host + " " + got->path + blocked);
}

// Every read of every policy passes its own guard; prints the table sizes.
int policies(Args) {
  std::string line;
  for (const auto& np : net::named_policies()) {
    const EndpointPolicy& p = *np.policy;
    for (const ReadEndpoint& r : p.reads) {
      std::vector<std::string> params;
      // Supplies one dummy value per placeholder: a path "/a/{}/b/{}" gets two. The search resumes
      // two characters on, just past the braces it found.
      for (std::size_t at = r.path.find("{}"); at != std::string_view::npos; at = r.path.find("{}", at + 2)) {
        params.emplace_back("x");
      }
      net::NetStats stats;
      // The first read that its guard refuses ends the command with the policy's name and the
      // error, so the summary line appears only when all reads pass.
      if (auto got = net::prepare_request(p, {}, stats, r, params); !got) {
        return dev_fail(std::string(np.name) + ": " + got.error().display());
      }
    }
    // Adds an entry such as "name=12/0/5" for reads, writes and forbidden fragments. Writes and
    // fragments are only counted here.
    line += (line.empty() ? "" : " ") + std::string(np.name) + "=" + std::to_string(p.reads.size()) + "/" +
            std::to_string(p.writes.size()) + "/" + std::to_string(p.forbidden_fragments.size());
  }
  return dev_ok(line);
}

// Reports success and leaves the request untouched, for a send call that is given a signer.
class NoSigner final : public net::RequestSigner {
 public:
  std::expected<void, net::NetError> sign(net::OutgoingRequest&) override { return {}; }
};

int http(Args args) {
  GuardArgs g = parse(args);
  if (!g.error.empty()) return dev_fail(g.error);
  if (g.forged) g.forged->path = g.forged_path;  // the entry views this object's text
  const ReadEndpoint* entry = g.forged ? &*g.forged : g.read;
  if (entry == nullptr) return dev_fail("--read or --forge is required");
  if (g.base_url.empty()) return dev_fail("--base-url is required");
  auto made = net::net_client_new(*g.policy);
  if (!made) return dev_fail(made.error().display());
  // The client is moved through this step and comes back as a new result, so the settings below
  // have to be made on the returned client.
  auto client = net::client_with_base_url(std::move(*made), g.base_url);
  if (!client) return dev_fail(client.error().display());
  client->host_overrides = g.overrides;
  // A very high rate and burst keep the client's own pacing from slowing a test run.
  client->rate_per_sec = 1e6;
  client->burst = 1000000;
  // Set only when the option was given; otherwise the client keeps the value it was created with.
  if (g.max_retries) client->max_retries = *g.max_retries;
  net::NetRequest req = net::net_request(*entry);
  req.path_params = g.params;
  req.headers = g.headers;
  req.query = g.query;
  req.body = g.body;
  NoSigner signer;  // signing is the connectors' business; this sends unsigned
  auto got = net::send_with_retry(*client, std::move(req), &signer);
  const auto& s = *client->stats;
  // The counters are read after the send loop has finished and are printed on success and on
  // failure, so a script can check how many attempts a failed call took.
  const std::string counters = " requests=" + std::to_string(s.requests.load()) +
                               " retries=" + std::to_string(s.retries.load()) +
                               " blocked=" + std::to_string(s.blocked.load()) +
                               " rate_limited=" + std::to_string(s.rate_limited.load());
  if (!got) return dev_fail(got.error().display() + counters);
  return dev_ok("status " + std::to_string(got->status) + counters);
}

KAVRO_DEV_COMMAND("net", "policies", "(checks every read against its guard; prints reads/writes/fragments)", policies);
KAVRO_DEV_COMMAND("net", "guard",
                  "--policy NAME (--read N | --forge 'METHOD PATH') [--param P]... [--override HOST=ALT]", guard);
KAVRO_DEV_COMMAND("net", "http",
                  "--policy NAME --read N --base-url URL [--param P]... [--query K=V]... [--header K:V]... "
                  "[--body B] [--max-retries N]",
                  http);

}  // namespace
}  // namespace kavro::dev
