#include "shell/results/analysis_results.hpp"

namespace kavro::results {

// Each answer is built in one text sized for a small result; the writers
// grow it as the lists need.
namespace {
template <class T>
std::string write_result(const T& v) {
  std::string out;
  out.reserve(128);
  write_value(out, v);
  return out;
}
}  // namespace

std::string breakdowns_json(const app::BreakdownsResult& v) { return write_result(v); }
std::string calendar_json(const app::PnlCalendar& v) { return write_result(v); }
std::string calendar_view_json(const capital::CalendarViewResult& v) { return write_result(v); }
std::string calendar_day_json(const capital::CalendarDayResult& v) { return write_result(v); }
std::string day_detail_json(const app::DayDetail& v) { return write_result(v); }
std::string drawdown_curve_json(const app::DrawdownCurve& v) { return write_result(v); }
std::string account_curves_json(const app::AccountCurves& v) { return write_result(v); }
std::string cost_report_json(const app::CostReport& v) { return write_result(v); }

}  // namespace kavro::results
