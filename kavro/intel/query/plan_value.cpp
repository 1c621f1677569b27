/*
 * Builds a JSON object from a query plan, turning enums into their text codes and unset optional
 * codes and numbers into null. Each top-level key is inserted whatever the plan holds, so a field
 * left unset still shows up in the tree.
 */
#include "kavro/intel/query/plan_value.hpp"

#include <span>
#include <string>

#include "kavro/core/enums.hpp"

namespace kavro::intel {
namespace {

namespace json = core::json;

template <class E>
json::Value code_value(E v) {
  return json::Value::string(std::string(core::as_str(v)));
}

template <class E>
json::Value optional_code(const std::optional<E>& v) {
  return v ? code_value(*v) : json::Value::null();
}

json::Value optional_u32(const std::optional<std::uint32_t>& v) {
  return v ? json::Value::unsigned_integer(*v) : json::Value::null();
}

// An empty list gives an empty array, not null, and the order of the list is kept.
json::Value texts(std::span<const std::string> list) {
  json::Array a;
  a.reserve(list.size());
  for (const std::string& s : list) a.push_back(json::Value::string(s));
  return json::Value::array(std::move(a));
}

}  // namespace

json::Value plan_to_value(const QueryPlan& plan) {
  json::Object o;
  o.insert("intent", code_value(plan.intent));
  o.insert("metric", optional_code(plan.metric));
  o.insert("groupBy", optional_code(plan.group_by));
  o.insert("order", code_value(plan.order));
  o.insert("limit", optional_u32(plan.limit));
  // Without a period in the plan this stays default-constructed, and is still inserted under its
  // key below.
  json::Value period;
  if (plan.period) {
    json::Object p;
    p.insert("kind", code_value(plan.period->kind));
    // Only a LastDays period carries a number: with a value of 7 the object holds both kind and 7,
    // while any other kind is written without the value key.
    if (plan.period->kind == PlanPeriodKind::LastDays) p.insert("value", json::Value::unsigned_integer(plan.period->value));
    period = json::Value::object(std::move(p));
  }
  o.insert("period", std::move(period));
  o.insert("accounts", texts(plan.accounts));
  o.insert("symbols", texts(plan.symbols));
  json::Array sessions;
  for (const core::TradingSession s : plan.sessions) sessions.push_back(code_value(s));
  o.insert("sessions", json::Value::array(std::move(sessions)));
  o.insert("direction", optional_code(plan.direction));
  o.insert("reductionPct", optional_u32(plan.reduction_pct));
  return json::Value::object(std::move(o));
}

}  // namespace kavro::intel
