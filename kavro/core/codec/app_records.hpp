// Small application records shared by several stored documents, and the
// value trees built whole by the codecs:
//   StateIssue      the last error of the service-account and web-access
//                   states, and why a service session ended
//   BreakevenRule   the tolerance that decides which small results count as
//                   breakeven (application settings, account settings)
//   DetectedAccount the account a file import detected
//   the data-changed event payload and the publish phase value.
//
// The readers of stored records are lenient where the record has defaults
// (absent keys take them; a short positional array leaves the rest at their
// defaults) and strict where every key is required (StateIssue). They work
// on an already parsed value tree (no position in errors; a key repeated in
// the stored text keeps its last value) or on text (positions appended; a
// repeated key fails).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/error.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::core {

struct StateIssue {
  std::string code;
  std::string message;
  std::int64_t at = 0;  // UTC ms
  friend bool operator==(const StateIssue&, const StateIssue&) = default;
};

struct BreakevenRule {
  BreakevenMode mode = BreakevenMode::Net;
  Decimal amount = Decimal::from_i64(0);
  Decimal r = Decimal::from_scaled(1, 1);  // 0.1
  friend bool operator==(const BreakevenRule&, const BreakevenRule&) = default;
};

struct DetectedAccount {
  std::optional<ProviderId> provider;
  std::optional<std::string> external_ref;
  std::optional<std::string> name;
  std::optional<std::string> currency;
  std::optional<std::string> server;
  std::optional<PositionMode> position_mode;
};

namespace json {
// {"code":…,"message":…,"at":…}
void write_state_issue(std::string& out, const StateIssue& issue);
// The issue object, or null.
void write_opt_state_issue_field(ObjectWriter& w, std::string_view key, const std::optional<StateIssue>& issue);
// {"mode":…,"amount":"…","r":"…"}
void write_breakeven_rule(std::string& out, const BreakevenRule& rule);
}  // namespace json

// Every key required, checked in the order code, message, at.
[[nodiscard]] std::expected<StateIssue, json::Error> read_state_issue(const json::Value& doc);
[[nodiscard]] std::expected<StateIssue, json::Error> state_issue_from_json(std::string_view text);
// Absent keys: mode net, amount 0, r 0.1. Values are not checked here.
[[nodiscard]] std::expected<BreakevenRule, json::Error> read_breakeven_rule(const json::Value& doc);
[[nodiscard]] std::expected<BreakevenRule, json::Error> breakeven_rule_from_json(std::string_view text);

// {provider, externalRef, name, currency, server, positionMode}; absent
// values are null.
[[nodiscard]] json::Value detected_account_value(const DetectedAccount& account);
// {"reason":…,"version":…}
[[nodiscard]] json::Value data_changed_payload(std::uint64_t version, std::string_view reason);
// The phase's code as a JSON string.
[[nodiscard]] json::Value publish_phase_value(PublishPhase phase);

}  // namespace kavro::core
