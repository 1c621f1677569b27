// A connector that plays a JSON array of steps {"op":…} against the run's
// sink, for tests and kavro-dev sync-fake:
//   add_executions {records:[{externalId, stream, symbol, market, side, qty,
//     price, fee?, feeAsset?, time}]}, add_balances {records:[{wallet, asset,
//     time, total}]}, commit {key?, value?}, progress {stage, done, total?},
//   warn {text}, sleep_ms {ms}, wait_cancel (until the flag, then cancelled),
//   fail {kind, text} (kind in snake case, network.<kind> for network
//   errors), return {stats:{executions, orders, ledger, requests, streams,
//   warnings, historyQuality}}.
// A script that ends without "return" returns empty statistics.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::app::testing {

namespace scripted_detail {
using core::json::Value;

// Turns a JSON script into the answers of a connector, so that a run can be driven without a
// provider. The small readers at the top fetch typed fields from a step and fall back to an empty
// or zero value when a field is missing or has another type. check looks for the first step whose
// op is "check" and builds its result from that one step. sync walks the array in order,
// translates each step into calls on the sink, and stops at the first sink error, "fail",
// "wait_cancel" or "return". Steps with an op that sync does not know, "check" included, are
// passed over.
inline std::string str(const Value& o, std::string_view k) {
  const auto* v = o.find(k);
  return v != nullptr && v->is_string() ? *v->as_string() : std::string();
}
// Gives nullopt for a missing or non-numeric field, so callers can tell "absent" from 0. The value
// is read from the number's text as a signed 64-bit integer; a numeric string such as "5" does not
// count as a number here.
inline std::optional<std::int64_t> num(const Value& o, std::string_view k) {
  const auto* v = o.find(k);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return std::stoll(std::string(v->as_number()->lexeme()));
}
// Amounts are best written as strings: "0.25" is parsed as a decimal, while a JSON number takes
// the integer path through num. Text that does not parse becomes zero, not an error.
inline core::Decimal dec(const Value& o, std::string_view k) {
  auto s = str(o, k);
  if (s.empty()) {
    if (auto n = num(o, k)) return core::Decimal::from_i64(*n);
  }
  return core::Decimal::parse(s).value_or(core::Decimal::from_i64(0));
}
// Elements that are not strings are dropped, so ["a", 1, "b"] gives a and b. A missing field gives
// an empty list.
inline std::vector<std::string> texts(const Value& o, std::string_view k) {
  std::vector<std::string> out;
  if (const auto* v = o.find(k); v != nullptr && v->is_array()) {
    for (const auto& e : *v->as_array()) {
      if (e.is_string()) out.push_back(*e.as_string());
    }
  }
  return out;
}

// Maps the script's kind to an error for both check and sync. The text is not used for cancelled
// and network.timeout, network.http stands for status 500, and provider errors carry the fixed
// code E1. A kind that matches no row, even an empty or misspelt one, ends as unsupported.
inline connectors::ConnectorError failure(const std::string& kind, const std::string& text) {
  using connectors::ConnectorError;
  if (kind == "not_read_only") return ConnectorError::not_read_only(text);
  if (kind == "invalid_credentials") return ConnectorError::invalid_credentials(text);
  if (kind == "missing_permission") return ConnectorError::missing_permission(text);
  if (kind == "rate_limited") return ConnectorError::rate_limited(text);
  if (kind == "provider") return ConnectorError::provider("E1", text);
  if (kind == "unexpected_response") return ConnectorError::unexpected_response(text);
  if (kind == "config") return ConnectorError::config(text);
  if (kind == "cancelled") return ConnectorError::cancelled();
  if (kind == "storage") return ConnectorError::storage(text);
  if (kind == "network.timeout") return ConnectorError::network(net::NetError::timeout());
  if (kind == "network.http") return ConnectorError::network(net::NetError::http(500, text));
  if (kind == "network.http_400") return ConnectorError::network(net::NetError::http(400, text));
  if (kind == "network.network") return ConnectorError::network(net::NetError::network(text));
  if (kind == "network.policy_violation") return ConnectorError::network(net::NetError::policy_violation(text));
  if (kind == "network.signing") return ConnectorError::network(net::NetError::signing(text));
  return ConnectorError::unsupported(text);
}
}  // namespace scripted_detail

class ScriptedConnector final : public connectors::Connector {
 public:
  explicit ScriptedConnector(core::json::Value script) : script_(std::move(script)) {}

  const connectors::ProviderDescriptor& descriptor() const override {
    // Borrows the first descriptor of the catalogue, so the catalogue must not be empty. Code that
    // reads the descriptor sees that provider's traits, whatever the script plays.
    return connectors::all_connectors().front().get();
  }
  std::expected<connectors::CredentialCheck, connectors::ConnectorError> check(
      const connectors::SyncRequest& request) override {
    using namespace scripted_detail;
    connectors::CredentialCheck c;
    // A script without a "check" step passes the check with these defaults. A step can still turn
    // the result to false through "ok", which is a completed check with a negative answer, unlike
    // "fail", which returns an error.
    c.ok = true;
    const Value* step = nullptr;
    if (script_.is_array()) {
      for (const auto& s : *script_.as_array()) {
        if (str(s, "op") == "check") {
          step = &s;
          break;
        }
      }
    }
    if (step == nullptr) return c;
    if (const auto* f = step->find("fail"); f != nullptr) return std::unexpected(failure(str(*f, "kind"), str(*f, "text")));
    if (const auto* ok = step->find("ok"); ok != nullptr && ok->as_bool() != nullptr) c.ok = *ok->as_bool();
    if (const auto* p = step->find("permissions"); p != nullptr && p->is_object()) {
      // Keeps three answers apart: true, false and not stated. A right that is missing or not a
      // boolean stays nullopt, except canRead, which falls back to false.
      auto right = [&](std::string_view k) -> std::optional<bool> {
        const auto* v = p->find(k);
        return v != nullptr && v->as_bool() != nullptr ? std::optional<bool>(*v->as_bool()) : std::nullopt;
      };
      connectors::KeyPermissions kp;
      kp.raw_permissions = texts(*p, "rawPermissions");
      kp.can_read = right("canRead").value_or(false);
      kp.can_trade = right("canTrade");
      kp.can_withdraw = right("canWithdraw");
      kp.can_transfer = right("canTransfer");
      kp.notes = texts(*p, "notes");
      c.permissions = std::move(kp);
    }
    if (auto t = str(*step, "externalRef"); !t.empty()) c.external_ref = t;
    if (auto t = str(*step, "baseCurrency"); !t.empty()) c.base_currency = t;
    for (const auto& m : texts(*step, "markets")) {
      // Market codes that find_code does not recognise are left out of the list without an error.
      if (auto code = core::find_code<core::MarketType>(m)) c.markets.push_back(*code);
    }
    c.position_mode = core::find_code<core::PositionMode>(str(*step, "positionMode"));
    c.warnings = texts(*step, "warnings");
    c.clock_skew_ms = num(*step, "clockSkewMs");
    // Appends the names of the credentials received, not their values, so a test can see which
    // fields reached the connector. This has to follow the assignment of c.warnings above, which
    // would otherwise overwrite the names.
    if (const auto* names = step->find("credentialNames"); names != nullptr && names->as_bool() && *names->as_bool()) {
      if (request.credentials) {
        for (const auto& [name, value] : *request.credentials) c.warnings.push_back(name);
      }
    }
    return c;
  }

  std::expected<connectors::SyncStats, connectors::ConnectorError> sync(const connectors::SyncRequest& request,
                                                                         connectors::SyncSink& sink) override {
    using namespace scripted_detail;
    // Set before the script is looked at, so it is right even when the script is not an array. It
    // reflects the latest run.
    seen_credentials = request.credentials.has_value();
    if (!script_.is_array()) return connectors::SyncStats{};
    for (const auto& step : *script_.as_array()) {
      const auto op = str(step, "op");
      if (op == "add_executions") {
        std::vector<db::Execution> rows;
        if (const auto* recs = step.find("records"); recs != nullptr && recs->is_array()) {
          for (const auto& r : *recs->as_array()) {
            db::Execution e;
            e.external_id = str(r, "externalId");
            // Missing fields get usable defaults, so a script can stay short: stream "spot",
            // market Spot, side Buy, time 0. An unknown market or side code takes the same
            // default.
            e.stream = str(r, "stream").empty() ? "spot" : str(r, "stream");
            e.id_scope = str(r, "idScope");
            e.instrument = {str(r, "symbol"),
                            core::find_code<core::MarketType>(str(r, "market")).value_or(core::MarketType::Spot)};
            e.side = core::find_code<core::Side>(str(r, "side")).value_or(core::Side::Buy);
            e.position_side = core::PositionSide::Both;
            e.qty = dec(r, "qty");
            e.price = dec(r, "price");
            // The fee is set only if the key exists, which keeps "no fee reported" distinct from a
            // fee of "0".
            if (r.find("fee") != nullptr) e.fee = dec(r, "fee");
            if (r.find("feeAsset") != nullptr) e.fee_asset = str(r, "feeAsset");
            e.time = num(r, "time").value_or(0);
            e.source = core::SourceKind::Api;
            e.quality = core::DataQuality::Complete;
            rows.push_back(std::move(e));
          }
        }
        // The sink is called even with no rows, for example when "records" is missing. Its error
        // ends the run unchanged, and the later steps are not played.
        if (auto ok = sink.add_executions(std::move(rows)); !ok) return std::unexpected(ok.error());
      } else if (op == "add_balances") {
        std::vector<db::BalanceSnapshot> rows;
        if (const auto* recs = step.find("records"); recs != nullptr && recs->is_array()) {
          for (const auto& r : *recs->as_array()) {
            db::BalanceSnapshot b;
            b.wallet = str(r, "wallet");
            b.asset = str(r, "asset");
            b.time = num(r, "time").value_or(0);
            b.total = dec(r, "total");
            b.source = core::SourceKind::Api;
            rows.push_back(std::move(b));
          }
        }
        if (auto ok = sink.add_balances(std::move(rows)); !ok) return std::unexpected(ok.error());
      } else if (op == "commit") {
        std::optional<std::pair<std::string, core::json::Value>> cursor;
        // Without "key" the commit carries no cursor. With "key" but no "value", the cursor is
        // written with a default-constructed JSON value.
        if (step.find("key") != nullptr) {
          const auto* v = step.find("value");
          cursor.emplace(str(step, "key"), v != nullptr ? *v : core::json::Value());
        }
        if (auto ok = sink.commit(std::move(cursor)); !ok) return std::unexpected(ok.error());
      } else if (op == "cursor") {
        auto v = sink.cursor(str(step, "key"));
        // The result is kept even when it is nullopt, so the entries line up with the "cursor"
        // steps in order. The list is not cleared between runs of the same connector.
        cursors_read.push_back(v);
      } else if (op == "progress") {
        auto total = num(step, "total");
        sink.progress(str(step, "stage"), static_cast<std::uint64_t>(num(step, "done").value_or(0)),
                      total ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*total)) : std::nullopt);
      } else if (op == "warn") {
        sink.warn(str(step, "text"));
      } else if (op == "set_aside") {
        // Optional fields are filled only from strings, so a missing one stays unset and does not
        // become an empty string.
        connectors::AsideFill f;
        f.label = str(step, "label");
        if (const auto* v = step.find("id"); v != nullptr && v->as_string()) f.id = *v->as_string();
        if (const auto* v = step.find("symbol"); v != nullptr && v->as_string()) f.symbol = *v->as_string();
        f.time = num(step, "time");
        if (const auto* v = step.find("stream"); v != nullptr && v->as_string()) f.stream = *v->as_string();
        if (const auto* v = step.find("market"); v != nullptr && v->as_string()) {
          f.market = core::find_code<core::MarketType>(*v->as_string());
        }
        if (const auto* v = step.find("idScope"); v != nullptr && v->as_string()) f.id_scope = *v->as_string();
        sink.set_aside_fill(std::move(f));
      } else if (op == "notice") {
        sink.notice(str(step, "text"));
      } else if (op == "sleep_ms") {
        // This sleep does not look at the cancel flag; a script that should react to cancellation
        // uses "wait_cancel".
        std::this_thread::sleep_for(std::chrono::milliseconds(num(step, "ms").value_or(0)));
      } else if (op == "wait_cancel") {
        while (!sink.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::unexpected(connectors::ConnectorError::cancelled());
      } else if (op == "fail") {
        return std::unexpected(failure(str(step, "kind"), str(step, "text")));
      } else if (op == "return") {
        // Ends the run here, whatever steps follow. The numbers come from the script and are not
        // counted from the rows played, so they may differ from them on purpose. Without "stats"
        // the statistics are empty.
        connectors::SyncStats s;
        if (const auto* st = step.find("stats"); st != nullptr) {
          s.executions = static_cast<std::uint64_t>(num(*st, "executions").value_or(0));
          s.orders = static_cast<std::uint64_t>(num(*st, "orders").value_or(0));
          s.ledger = static_cast<std::uint64_t>(num(*st, "ledger").value_or(0));
          s.requests = static_cast<std::uint64_t>(num(*st, "requests").value_or(0));
          s.streams = texts(*st, "streams");
          s.warnings = texts(*st, "warnings");
          s.history_quality = core::find_code<core::DataQuality>(str(*st, "historyQuality"));
        }
        return s;
      }
    }
    return connectors::SyncStats{};
  }

  bool seen_credentials = false;
  std::vector<std::optional<core::json::Value>> cursors_read;

 private:
  core::json::Value script_;
};

}  // namespace kavro::app::testing
