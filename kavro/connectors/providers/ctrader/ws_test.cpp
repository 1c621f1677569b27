// The request exchange on a scripted transport in virtual time: numbering,
// heartbeats, spacing, time-outs, rate-limit waits and server events.
#include "kavro/connectors/providers/ctrader/ws.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::ctrader {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Time moves here only when sleep or advance is called, or when ScriptTransport::read advances it.
// Only sleep records its argument, so sleeps lists just the pauses asked for through CtraderClock,
// while time spent in read and jumps made by a test leave no entry.
class VirtualClock final : public CtraderClock {
 public:
  TimePoint now() override { return now_; }
  void sleep(Millis d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  void advance(Millis d) { now_ += d; }
  std::vector<Millis> sleeps;

 private:
  // Starting at 1000 hours keeps each reading apart from the epoch, which is the initial value of
  // CtraderConnection::last_send.
  TimePoint now_{std::chrono::hours(1000)};
};

// A frame as it went out, stamped with virtual time. type() dereferences the decoded result
// unchecked, so a frame logged here must decode and carry a payload type; id() is empty for a
// heartbeat.
struct Written {
  std::string text;
  TimePoint at;
  [[nodiscard]] std::uint32_t type() const { return *decode_ctrader_frame(text)->payload_type; }
  [[nodiscard]] std::optional<std::string> id() const { return decode_ctrader_frame(text)->client_msg_id; }
};

// Answers each request frame through `respond` with events due after delays.
class ScriptTransport final : public WsTransport {
 public:
  using Respond = std::function<std::vector<std::pair<Millis, WsEvent>>(const Written&)>;
  // The log is borrowed and must outlive the transport; Rig owns it and reads it after the
  // exchange.
  ScriptTransport(std::shared_ptr<VirtualClock> clock, Respond respond, std::vector<Written>* log)
      : clock_(std::move(clock)), respond_(std::move(respond)), log_(log) {}

  // Each frame is logged before respond sees it, heartbeats included, but a heartbeat gets no
  // answer. Delays count from the moment of the write: an event with a 3 s delay for a frame
  // written at T is due at T + 3 s. Events are appended unsorted, so respond has to return them in
  // order of due time.
  std::expected<void, std::string> write_text(std::string_view text) override {
    Written w{std::string(text), clock_->now()};
    log_->push_back(w);
    if (w.type() != payload::kHeartbeat)
      for (auto& [delay, ev] : respond_(w)) queue_.push_back({clock_->now() + delay, std::move(ev)});
    return {};
  }
  WsEvent read(Millis max_wait) override {
    // Only the front of the queue is looked at, and the bound is inclusive: an event due exactly
    // when the wait ends is delivered rather than reported as a Timeout.
    if (!queue_.empty() && queue_.front().first <= clock_->now() + max_wait) {
      // The clock jumps to the moment the event is due, not to the end of the wait: an event due
      // in 3 s under a 10 s wait costs 3 s. One that is already due costs nothing, since time must
      // not run backwards.
      if (queue_.front().first > clock_->now()) clock_->advance(std::chrono::duration_cast<Millis>(queue_.front().first - clock_->now()));
      WsEvent e = std::move(queue_.front().second);
      queue_.pop_front();
      return e;
    }
    // With nothing due, the whole wait passes at once in virtual time, which lets a caller looping
    // on Timeout reach its own limit. A later event stays queued for the next read.
    clock_->advance(max_wait);
    return {WsEvent::Kind::Timeout, {}};
  }
  void close() override { closed = true; }
  bool closed = false;

 private:
  std::shared_ptr<VirtualClock> clock_;
  Respond respond_;
  std::vector<Written>* log_;
  std::deque<std::pair<TimePoint, WsEvent>> queue_;
};

WsEvent text(std::string t) { return {WsEvent::Kind::Text, std::move(t)}; }

// Echoes the request's clientMsgId, so w must be a frame that has one; a heartbeat would not do.
// The payload is pasted in as raw JSON and has to be valid by itself.
std::string reply(const Written& w, std::uint32_t type, std::string_view payload = "{}") {
  return R"({"payloadType":)" + std::to_string(type) + R"(,"clientMsgId":")" + *w.id() + R"(","payload":)" +
         std::string(payload) + "}";
}

struct Rig {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::vector<Written> written;
  // Declared after written, so it is destroyed first and the transport never outlives the log it
  // points to.
  CtraderConnection conn;

  explicit Rig(ScriptTransport::Respond respond) {
    // The transport keeps the address of written, so a Rig has to stay where it was built. The
    // demo flag is ignored.
    TransportFactory f = [this, respond](bool) -> std::expected<std::unique_ptr<WsTransport>, ConnectorError> {
      return std::make_unique<ScriptTransport>(clock, respond, &written);
    };
    conn = *connect_ctrader(f, CtraderConnectionSettings{}, clock, false);
  }
  // Leaves heartbeats out, so that an index counts requests only, whatever was written between
  // them.
  std::vector<Written> requests() const {
    std::vector<Written> out;
    for (const auto& w : written)
      if (w.type() != payload::kHeartbeat) out.push_back(w);
    return out;
  }
};

// Answers with the request's type plus one and no delay, so reading a reply takes no virtual time
// and gaps between frames come from the exchange alone.
ScriptTransport::Respond answer_all() {
  return [](const Written& w) { return std::vector<std::pair<Millis, WsEvent>>{{0ms, text(reply(w, w.type() + 1))}}; };
}

TEST(CtraderExchange, NumbersRequestsAcrossHeartbeats) {
  Rig rig(answer_all());
  ASSERT_TRUE(ctrader_request(rig.conn, trader_request(1)).has_value());
  // This equals the default heartbeat_interval, so a heartbeat is due when the second request
  // starts and goes out ahead of it. It takes no number: three frames are written, yet the ids are
  // kavro-1 and kavro-2.
  rig.clock->advance(10s);
  ASSERT_TRUE(ctrader_request(rig.conn, asset_list_request(1)).has_value());
  ASSERT_EQ(rig.written.size(), 3u);
  EXPECT_EQ(rig.written[0].id(), "kavro-1");
  EXPECT_EQ(rig.written[1].type(), payload::kHeartbeat);
  EXPECT_FALSE(rig.written[1].id().has_value());
  EXPECT_EQ(rig.written[2].id(), "kavro-2");
  EXPECT_EQ(rig.conn.requests_sent, 2u);
  EXPECT_EQ(rig.conn.message_counter, 2u);
}

// Two deal lists in a row must keep the 250 ms history spacing. The upper limit of 260 ms shows
// that the general 25 ms is not added on top, which would give 275 ms. The trader request is not a
// history request, so it waits only 25 ms after the second deal list.
TEST(CtraderExchange, SpacesRequestsAndHistoryRequests) {
  Rig rig(answer_all());
  ASSERT_TRUE(ctrader_request(rig.conn, deal_list_request(1, 0, 1)).has_value());
  ASSERT_TRUE(ctrader_request(rig.conn, deal_list_request(1, 0, 1)).has_value());
  ASSERT_TRUE(ctrader_request(rig.conn, trader_request(1)).has_value());
  auto r = rig.requests();
  EXPECT_GE(r[1].at - r[0].at, 250ms);
  EXPECT_LT(r[1].at - r[0].at, 260ms);
  EXPECT_EQ(r[2].at - r[1].at, 25ms);
}

TEST(CtraderExchange, SilentServerTimesOutBetweenSixtyAndSeventySecondsWithHeartbeats) {
  Rig rig([](const Written&) { return std::vector<std::pair<Millis, WsEvent>>{}; });
  const TimePoint start = rig.clock->now();
  auto r = ctrader_request(rig.conn, trader_request(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConnectorError::Kind::Network);
  EXPECT_EQ(r.error().net.kind, net::NetError::Kind::Timeout);
  const auto took = rig.clock->now() - start;
  // The limit has to be exceeded, not just reached. At exactly 60 s one more 10 s wait runs, so
  // the call fails at 70 s.
  EXPECT_GT(took, 60s);
  EXPECT_LE(took, 70s);
  std::vector<Millis> gaps;
  // Frame 0 is the request itself, so the first gap runs from the request to the first heartbeat.
  for (std::size_t i = 1; i < rig.written.size(); ++i) {
    EXPECT_EQ(rig.written[i].type(), payload::kHeartbeat);
    gaps.push_back(std::chrono::duration_cast<Millis>(rig.written[i].at - rig.written[i - 1].at));
  }
  EXPECT_EQ(gaps.size(), 7u);  // at 10, 20, … 70 s; the check after the last wait fails the call
  for (auto g : gaps) EXPECT_EQ(g, 10s);
}

TEST(CtraderExchange, SkipsForeignFramesWithoutRestartingTheTimeOut) {
  Rig rig([](const Written& w) {
    std::vector<std::pair<Millis, WsEvent>> evs;
    // Frames for another id arrive at 5, 10, … 70 s, so the line is never silent for long. If each
    // one restarted the time-out, the call would go on far beyond the 70 s checked below.
    for (int i = 0; i < 14; ++i) {
      evs.push_back({Millis(5000 * (i + 1)), text(R"({"payloadType":2122,"clientMsgId":"other","payload":{}})")});
    }
    evs.push_back({1s, {WsEvent::Kind::Other, {}}});
    evs.push_back({2s, text(R"({"payloadType":2126,"payload":{}})")});
    // An error that names another request must not fail this one: the first request of a Rig is
    // kavro-1.
    evs.push_back({3s, text(R"({"payloadType":2142,"clientMsgId":"kavro-77","payload":{"errorCode":"X"}})")});
    // An error frame without an id can concern the current request, as RateLimitWaits shows, but
    // without an errorCode it is skipped.
    evs.push_back({4s, text(R"({"payloadType":2142,"payload":{"note":"no error"}})")});
    (void)w;
    // The transport reads from the front only, so unsorted the frames due at 1 to 4 s would be
    // stuck behind the one due at 70 s.
    std::sort(evs.begin(), evs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return evs;
  });
  const TimePoint start = rig.clock->now();
  auto r = ctrader_request(rig.conn, trader_request(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().net.kind, net::NetError::Kind::Timeout);
  EXPECT_LE(rig.clock->now() - start, 70s);
}

TEST(CtraderExchange, ErrorRepliesAndServerEvents) {
  using K = ConnectorError::Kind;
  // One frame answers the request at once and must fail it with this kind and text. An empty text
  // means the wording is not checked, as in the case that is not JSON.
  struct Case {
    std::string_view name;
    std::function<std::string(const Written&)> frame;
    CtraderRequest request;
    K kind;
    std::string text;
  } cases[] = {
      {"token invalid reply", [](const Written& w) { return reply(w, 2142, R"({"errorCode":"CH_ACCESS_TOKEN_INVALID"})"); },
       trader_request(1), K::InvalidCredentials,
       "token di accesso cTrader non valido o revocato: autorizza di nuovo Kavro con l'ambito 'accounts'"},
      {"already logged in on a deal list", [](const Written& w) { return reply(w, 2142, R"({"errorCode":14})"); },
       deal_list_request(1, 0, 1), K::Provider, "errore cTrader Open API"},
      {"2148 with reason", [](const Written&) { return std::string(R"({"payloadType":2148,"payload":{"reason":"X"}})"); },
       trader_request(1), K::Provider, "il server cTrader ha chiuso la sessione: X"},
      {"2148 without reason", [](const Written&) { return std::string(R"({"payloadType":2148,"payload":{}})"); },
       trader_request(1), K::Provider, "il server cTrader ha chiuso la sessione: "},
      {"2147", [](const Written&) { return std::string(R"({"payloadType":2147,"payload":{}})"); }, trader_request(1),
       K::InvalidCredentials, "token cTrader invalidato (revocato o aggiornato altrove): autorizza di nuovo Kavro"},
      {"2164", [](const Written&) { return std::string(R"({"payloadType":2164,"clientMsgId":"x","payload":{}})"); },
       trader_request(1), K::Provider, "il conto cTrader è stato disconnesso dal server"},
      {"not json", [](const Written&) { return std::string("garbage"); }, trader_request(1), K::UnexpectedResponse, ""},
  };
  for (auto& c : cases) {
    // A fresh connection for each case, since the previous one has already failed.
    Rig rig([&](const Written& w) { return std::vector<std::pair<Millis, WsEvent>>{{0ms, text(c.frame(w))}}; });
    auto r = ctrader_request(rig.conn, c.request);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text) << c.name;
    }
  }
  // For an account authorization, being logged in already is the wanted state, so these codes turn
  // into success with an empty object. In the table above, the same condition on a deal list
  // remains an error.
  for (auto code : {"ALREADY_LOGGED_IN", "CH_CLIENT_ALREADY_AUTHENTICATED"}) {
    Rig rig([&](const Written& w) {
      return std::vector<std::pair<Millis, WsEvent>>{
          {0ms, text(reply(w, 2142, std::string(R"({"errorCode":")") + code + "\"}"))}};
    });
    auto r = ctrader_request(rig.conn, account_auth_request(1, "t"));
    ASSERT_TRUE(r.has_value()) << code;
    EXPECT_TRUE(r->is_object() && r->as_object()->empty());
  }
}

// Both events end the request, but with different log texts. The scripted events carry no text of
// their own, so the wording comes from the exchange.
TEST(CtraderExchange, CloseFrameAndDroppedConnection) {
  for (auto [kind, text_] : {std::pair{WsEvent::Kind::Close, "connessione chiusa dal server cTrader"},
                             std::pair{WsEvent::Kind::Ended, "connessione cTrader chiusa"}}) {
    const WsEvent::Kind k = kind;
    Rig rig([k](const Written&) { return std::vector<std::pair<Millis, WsEvent>>{{0ms, {k, {}}}}; });
    auto r = ctrader_request(rig.conn, trader_request(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().net.text, text_);
    // The user reads a fixed Italian text; the transport's own words stay in the log.
    EXPECT_EQ(r.error().display(), "rete: connessione al provider non riuscita");
    EXPECT_NE(r.error().log_text().find(text_), std::string::npos);
  }
}

// With the default of three retries the waits grow by a second each, 1, 2 and 3 s, and a fourth
// limit is returned as RateLimited. A retryAfter replaces that step and is read in seconds: 120 is
// cut to 60 s, and 0 still goes through sleep, as a wait of zero.
TEST(CtraderExchange, RateLimitWaits) {
  struct Case {
    std::string_view name;
    std::string payload;
    int answers_limited;
    std::vector<Millis> waits;
    bool ok;
  } cases[] = {
      {"three waits then success", R"({"errorCode":108})", 3, {1s, 2s, 3s}, true},
      {"a fourth limit fails", R"({"errorCode":"REQUEST_FREQUENCY_EXCEEDED"})", 4, {1s, 2s, 3s}, false},
      {"retryAfter capped at a minute", R"({"errorCode":11,"retryAfter":120})", 1, {60s}, true},
      {"retryAfter zero sends again at once", R"({"errorCode":108,"retryAfter":0})", 1, {0s}, true},
  };
  for (const auto& c : cases) {
    // Counts requests over all attempts of one call: with answers_limited at 3, the first three
    // are refused and the fourth gets its reply.
    int limited = 0;
    Rig rig([&](const Written& w) {
      // The limit arrives as an error frame without clientMsgId, as the server sends it.
      if (limited++ < c.answers_limited)
        return std::vector<std::pair<Millis, WsEvent>>{{0ms, text(R"({"payloadType":2142,"payload":)" + c.payload + "}")}};
      return std::vector<std::pair<Millis, WsEvent>>{{0ms, text(reply(w, 2134))}};
    });
    auto r = ctrader_request(rig.conn, deal_list_request(1, 0, 1));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, ConnectorError::Kind::RateLimited) << c.name;
    }
    std::vector<Millis> waits;
    // Spacing sleeps are under a second; the rate-limit waits are whole seconds.
    for (auto s : rig.clock->sleeps) {
      if (s >= 1s || s == 0s) waits.push_back(s);
    }
    EXPECT_EQ(waits, c.waits) << c.name;
    auto reqs = rig.requests();
    // Each wait is followed by one more request frame, and a repeat takes a new id: three waits
    // make four frames, the last being kavro-4.
    ASSERT_EQ(reqs.size(), c.waits.size() + 1) << c.name;
    EXPECT_EQ(reqs.back().id(), "kavro-" + std::to_string(reqs.size())) << c.name;
  }
}

}  // namespace
}  // namespace kavro::connectors::ctrader
