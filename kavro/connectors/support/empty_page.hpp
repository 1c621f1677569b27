// An empty page in the middle of a history is no end of it, nor a page
// served again the end of a paging loop.
//
// Venues now and then answer a page with no rows although they said more lie
// ahead (a cursor, a count, a page number below the page total). Taken as
// the end, it would move a stream's cursor past rows never read. The reader
// asks the same page again, a few times, each after the client's back-off;
// while it stays empty the stream stops for this run with a warning
// (`empty_page_warning`) and keeps its stored cursor, so the next run asks
// from there. A page that brings nothing new (the rows of an earlier page
// again, or a venue that ignores where it was asked to start) is asked again
// the same way and, while it stays so, ends the stream for this run with
// `repeated_page_warning`: paging on would loop or skip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "kavro/net/client.hpp"

namespace kavro::connectors {

// Times an empty page is asked again before the stream gives up for this run.
inline constexpr std::uint32_t kEmptyPageRetries = 3;

class EmptyPageRetry {
 public:
  explicit EmptyPageRetry(const net::NetClient& client) : client_(&client) {}

  // Waits the next back-off and returns true while another attempt is
  // allowed; false once the retries are spent.
  [[nodiscard]] bool again() {
    if (tries_ >= kEmptyPageRetries) return false;
    std::this_thread::sleep_for(std::min(client_->backoff_base * (1u << tries_), client_->backoff_cap));
    ++tries_;
    return true;
  }
  // A page with rows: the next empty one starts over.
  void reset() { tries_ = 0; }

 private:
  const net::NetClient* client_;
  std::uint32_t tries_ = 0;
};

// "{stream}: pagina vuota {where}: le righe mancanti saranno lette alla
// prossima sincronizzazione".
[[nodiscard]] inline std::string empty_page_warning(std::string_view stream, std::string_view where) {
  return fmt::format("{}: pagina vuota {}: le righe mancanti saranno lette alla prossima sincronizzazione", stream,
                     where);
}

// "{stream}: pagina ripetuta {where}: le righe mancanti saranno lette alla
// prossima sincronizzazione".
[[nodiscard]] inline std::string repeated_page_warning(std::string_view stream, std::string_view where) {
  return fmt::format("{}: pagina ripetuta {}: le righe mancanti saranno lette alla prossima sincronizzazione",
                     stream, where);
}

}  // namespace kavro::connectors
