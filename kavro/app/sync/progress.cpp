#include "kavro/app/sync/progress.hpp"

#include "kavro/app/context.hpp"

namespace kavro::app {
namespace {
using core::json::Value;

Value text_list(const std::vector<std::string>& items) {
  core::json::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.push_back(Value::string(s));
  return Value::array(std::move(a));
}
Value opt_text(const std::optional<std::string>& s) { return s ? Value::string(*s) : Value(); }
}  // namespace

Value write_sync_progress(const SyncProgress& p) {
  core::json::Object o;
  o.insert("accountId", Value::string(p.account_id.to_string()));
  o.insert("runId", Value::integer(p.run_id));
  o.insert("status", Value::string(p.status));
  o.insert("stage", Value::string(p.stage));
  o.insert("done", Value::unsigned_integer(p.done));
  o.insert("total", p.total ? Value::unsigned_integer(*p.total) : Value());
  o.insert("message", opt_text(p.message));
  o.insert("remediation", opt_text(p.remediation));
  o.insert("warnings", text_list(p.warnings));
  return Value::object(std::move(o));
}

Value write_sync_stats(const connectors::SyncStats& s) {
  core::json::Object o;
  o.insert("executions", Value::unsigned_integer(s.executions));
  o.insert("orders", Value::unsigned_integer(s.orders));
  o.insert("ledger", Value::unsigned_integer(s.ledger));
  o.insert("requests", Value::unsigned_integer(s.requests));
  o.insert("streams", text_list(s.streams));
  o.insert("warnings", text_list(s.warnings));
  o.insert("historyQuality",
           s.history_quality ? Value::string(std::string(core::as_str(*s.history_quality))) : Value());
  return Value::object(std::move(o));
}

void send_sync_progress(AppContext& ctx, const SyncProgress& progress) {
  (void)ctx.emitter().emit(kSyncEvent, write_sync_progress(progress));
}

}  // namespace kavro::app
