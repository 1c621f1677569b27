/*
 * Turns an allow-listed endpoint and its path parameters into a host and path that may be
 * contacted, or into a refusal. prepare_request drives the rest: it fills the template, then runs
 * the finished path, not just the template, through the shape and write checks, and resolves the
 * host last. Percent-encoding and segment matching work as a pair, since a parameter that needed
 * escaping gains a "%", which a "{}" segment does not accept. The policy and overrides are only
 * read; the counter in the caller's stats is the one piece of state changed.
 */
#include "kavro/net/policy.hpp"

#include <algorithm>
#include <cstddef>

namespace kavro::net {
namespace {

constexpr std::string_view kPlaceholder = "{}";

// Explicit ranges keep the answer independent of the locale, unlike std::isalnum.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A segment that may stand for "{}": never empty or a dot segment, and only
// characters that cannot change how a server splits or decodes the path.
bool is_parameter_segment(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == "..") return false;
  for (char ch : seg) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_unreserved(c) && c != ':' && c != '@') return false;
  }
  return true;
}

// Fragments are searched for in a lowered copy of the path, so they must be stored in lower case
// to match at all, and an empty one would refuse every path. Write templates are compared with the
// path as given, so their literal segments stay case-sensitive.
bool is_non_read(const EndpointPolicy& policy, RequestMethod method, std::string_view path) {
  std::string lowered(path);
  for (char& c : lowered) c = ascii_lower(c);
  for (std::string_view fragment : policy.forbidden_fragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  for (const ForbiddenEndpoint& w : policy.writes) {
    if (equals_ignore_ascii_case(w.method, method_text(method)) && path_matches_template(w.path, path)) return true;
  }
  return false;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index outside kHex. Byte
    // 0xC3 splits into 12 and 3 and becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::expected<std::string, NetError> fill_path_template(std::string_view templ, std::span<const std::string> params) {
  std::string out;
  std::size_t next = 0;
  std::size_t pos = 0;
  while (true) {
    // The search runs over the template, never over the output, so text from a parameter cannot be
    // taken for a placeholder. "/a/{}/b" with "x y" gives "/a/x%20y/b".
    const std::size_t at = templ.find(kPlaceholder, pos);
    if (at == std::string_view::npos) break;
    out.append(templ.substr(pos, at - pos));
    if (next >= params.size()) {
      return std::unexpected(NetError::invalid_request("missing path parameter for " + std::string(templ)));
    }
    out += percent_encode(params[next++]);
    pos = at + kPlaceholder.size();
  }
  out.append(templ.substr(pos));
  if (next < params.size()) {
    return std::unexpected(NetError::invalid_request("too many path parameters for " + std::string(templ)));
  }
  return out;
}

bool path_matches_template(std::string_view templ, std::string_view path) {
  // Walk both texts one "/"-separated segment at a time; empty pieces count.
  std::size_t t = 0, p = 0;
  while (true) {
    // find returns npos, the largest size_t, when no "/" is left, so min turns that into the end
    // of the text.
    const std::size_t te = std::min(templ.find('/', t), templ.size());
    const std::size_t pe = std::min(path.find('/', p), path.size());
    const std::string_view ts = templ.substr(t, te - t);
    const std::string_view ps = path.substr(p, pe - p);
    // Only a segment that is exactly "{}" is a wildcard; "{}.json" would be compared literally.
    if (ts == kPlaceholder ? !is_parameter_segment(ps) : ts != ps) return false;
    const bool t_done = te == templ.size();
    const bool p_done = pe == path.size();
    // Both texts must end on the same segment: "/a/{}" refuses "/a/b/" because the path still has
    // an empty segment left.
    if (t_done || p_done) return t_done && p_done;
    t = te + 1;
    p = pe + 1;
  }
}

bool host_allowed(const EndpointPolicy& policy, const ReadEndpoint& entry, std::string_view host) {
  if (equals_ignore_ascii_case(host, entry.host)) return true;
  for (const AllowedHost& allowed : policy.hosts) {
    // Alternatives count only for the entry's own host. The loop goes on after a match, so several
    // rows for one host add up.
    if (!equals_ignore_ascii_case(allowed.host, entry.host)) continue;
    for (std::string_view alt : allowed.alternatives) {
      if (equals_ignore_ascii_case(alt, host)) return true;
    }
  }
  return false;
}

std::expected<GuardedTarget, NetError> prepare_request(const EndpointPolicy& policy, const HostOverrides& overrides,
                                                       NetStats& stats, const ReadEndpoint& entry,
                                                       std::span<const std::string> path_params) {
  // 1. The entry must be one of the policy's reads, all six fields equal.
  bool listed = false;
  for (const ReadEndpoint& r : policy.reads) {
    // The address test is a shortcut for entries taken straight from the policy; a copy passes
    // only through the field comparison.
    if (&r == &entry || r == entry) {
      listed = true;
      break;
    }
  }
  if (!listed) {
    stats.blocked.fetch_add(1);
    return std::unexpected(NetError::policy_violation(std::string(method_text(entry.method)) + " " +
                                                      std::string(entry.path) + " is not on the " +
                                                      std::string(core::as_str(policy.provider)) + " allow-list"));
  }

  // 2. The concrete path.
  auto filled = fill_path_template(entry.path, path_params);
  if (!filled) return std::unexpected(std::move(filled).error());
  std::string path = std::move(*filled);

  // 3. It must have the shape of some read of the same method.
  bool shaped = false;
  for (const ReadEndpoint& r : policy.reads) {
    // Parameters are first judged here, as filling accepts any text: "BTC/USD" arrives as
    // "BTC%2FUSD" and an empty one as an empty segment, and "{}" matches neither.
    if (r.method == entry.method && path_matches_template(r.path, path)) {
      shaped = true;
      break;
    }
  }
  if (!shaped) {
    stats.blocked.fetch_add(1);
    return std::unexpected(
        NetError::policy_violation("concrete path " + path + " does not match an allow-listed template"));
  }

  // 4 and 5. No fragment that betrays a write, no known write endpoint.
  if (is_non_read(policy, entry.method, path)) {
    stats.blocked.fetch_add(1);
    return std::unexpected(NetError::policy_violation(path + " is a non-read endpoint"));
  }

  // 6. The host: the override of the entry's host, if any, must be allowed.
  std::string host(entry.host);
  // The override replaces the host before the check, so it can only choose among hosts the policy
  // already permits.
  if (auto it = overrides.find(entry.host); it != overrides.end()) host = it->second;
  if (!host_allowed(policy, entry, host)) {
    return std::unexpected(NetError::policy_violation("host " + host + " not allowed"));
  }
  return GuardedTarget{std::move(host), std::move(path)};
}

}  // namespace kavro::net
