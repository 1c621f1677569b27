// The cTrader Open API stand-in: one linked account held as data (the
// shapes of the Open API's JSON replies, testdata/ctrader/), answering the
// read-only requests the connector sends, with hasMore paging of deals and
// orders. A test may answer any request itself first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/connectors/providers/ctrader/testing/ws_server.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::ctrader::testing {

// A paged list of the account: (time, position) of its timed records,
// ascending, and each record printed, by position.
struct PagedList {
  std::vector<std::pair<std::int64_t, std::size_t>> by_time;
  std::vector<std::string> texts;
};

struct VenueRequest {
  std::uint32_t payload_type = 0;
  core::json::Value payload;
  std::string client_msg_id;  // empty when none
  std::size_t connection = 0;
};

// A reply frame's text: {"payloadType":type,"payload":payload,"clientMsgId":id}.
[[nodiscard]] std::string reply_frame(std::uint32_t type, core::json::Value payload, std::string_view id);
// An error reply (payload type 2142) for the request.
[[nodiscard]] std::string error_frame(const VenueRequest& request, std::string_view code,
                                      std::string_view description = {});

struct VenueOptions {
  // Answers a request before the account does; nothing: the account answers.
  std::function<std::optional<std::vector<ServerAction>>(const VenueRequest&)> before;
  WsServerOptions server;
};

class CtraderVenue {
 public:
  // `account` is the fixture's JSON object (see testdata/ctrader/README.md).
  CtraderVenue(core::json::Value account, VenueOptions options = {});
  [[nodiscard]] static std::expected<std::unique_ptr<CtraderVenue>, std::string> from_file(const std::string& path,
                                                                                         VenueOptions options = {});
  [[nodiscard]] WsServer& server() { return *server_; }
  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  // The requests received, decoded, in order (heartbeats included).
  [[nodiscard]] std::vector<VenueRequest> requests() const;

 private:
  std::vector<ServerAction> answer(const ReceivedFrame& frame);
  core::json::Value account_;
  PagedList deals_, orders_, cash_;
  VenueOptions options_;
  std::unique_ptr<WsServer> server_;
};

}  // namespace kavro::connectors::ctrader::testing
