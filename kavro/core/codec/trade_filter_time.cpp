// The filter keys that the trade queries cannot apply in SQL: the window of
// opening hours, the weekdays and the trading sessions, always taken from the
// trade's opening time.
#include <algorithm>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/time.hpp"

namespace kavro::core {

bool TradeFilter::matches_time(const TimeZone& zone, std::int64_t open_ms) const {
  if (hour_from || hour_to) {
    const int hour = local_hour_of_ms(open_ms, zone);
    bool ok = true;
    if (hour_from && hour_to) {
      if (*hour_from <= *hour_to) {
        ok = hour >= *hour_from && hour <= *hour_to;
      } else {
        ok = hour >= *hour_from || hour <= *hour_to;  // past midnight
      }
    } else if (hour_from) {
      ok = hour >= *hour_from;
    } else {
      ok = hour <= *hour_to;
    }
    if (!ok) return false;
  }
  if (!weekdays.empty()) {
    const int weekday = local_weekday_of_ms(open_ms, zone) + 1;  // 1 = Monday
    if (std::find(weekdays.begin(), weekdays.end(), weekday) == weekdays.end()) return false;
  }
  if (!sessions.empty()) {
    const TradingSession s = trading_session_of_ms(open_ms);
    auto named = [&](TradingSession x) { return std::find(sessions.begin(), sessions.end(), x) != sessions.end(); };
    bool ok = named(s);
    if (!ok && s == TradingSession::LondonNewYork) ok = named(TradingSession::London) || named(TradingSession::NewYork);
    if (!ok) return false;
  }
  return true;
}

}  // namespace kavro::core
