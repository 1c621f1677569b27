// The read side of the page's WebSocket, watched frame by frame for one fault
// Beast lets through: a 64-bit payload length with its most significant bit
// set, which RFC 6455 forbids. Beast takes such a length as merely too large
// and closes with 1009; it is a protocol violation, so the guard zeroes the
// length's bytes as they pass, and Beast's own canonical-length check then
// refuses the frame and closes with 1002. Nothing else is changed: every
// other byte reaches Beast as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace kavro::shell {

// The frame-header state machine, apart from any stream so that tests can
// feed it bytes in any cut.
class FrameLengthScanner {
 public:
  // Looks at bytes read from the peer, in order; rewrites a forbidden
  // length in place.
  void scan(std::span<std::byte> bytes) {
    for (std::byte& b : bytes) step(b);
  }

  // True once a forbidden length was seen (and zeroed).
  [[nodiscard]] bool refused() const { return refused_; }

 private:
  enum class State : std::uint8_t { first, second, length, mask, payload };

  void step(std::byte& b) {
    const auto v = static_cast<std::uint8_t>(b);
    switch (state_) {
      case State::first:
        state_ = State::second;
        return;
      case State::second: {
        mask_left_ = (v & 0x80U) != 0 ? 4 : 0;
        const std::uint8_t len7 = v & 0x7FU;
        remaining_ = 0;
        length_left_ = 0;
        zeroing_ = false;
        if (len7 == 126) {
          length_left_ = 2;
        } else if (len7 == 127) {
          length_left_ = 8;
        } else {
          remaining_ = len7;
        }
        wide_ = len7 == 127;
        after_length();
        return;
      }
      case State::length:
        if (wide_ && length_left_ == 8 && (v & 0x80U) != 0) {
          zeroing_ = true;
          refused_ = true;
        }
        if (zeroing_) b = std::byte{0};
        remaining_ = (remaining_ << 8U) | static_cast<std::uint8_t>(b);
        --length_left_;
        if (length_left_ == 0) after_length();
        return;
      case State::mask:
        if (--mask_left_ == 0) after_mask();
        return;
      case State::payload:
        if (--remaining_ == 0) state_ = State::first;
        return;
    }
  }

  void after_length() {
    if (length_left_ > 0) {
      state_ = State::length;
      return;
    }
    if (mask_left_ > 0) {
      state_ = State::mask;
      return;
    }
    after_mask();
  }

  void after_mask() { state_ = remaining_ == 0 ? State::first : State::payload; }

  State state_ = State::first;
  std::uint64_t remaining_ = 0;
  int length_left_ = 0;
  int mask_left_ = 0;
  bool wide_ = false;
  bool zeroing_ = false;
  bool refused_ = false;
};

// A stream layer between Beast's WebSocket and the socket: reads pass
// through the scanner, writes go straight on.
template <class NextLayer>
class LengthGuardStream {
 public:
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit LengthGuardStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  [[nodiscard]] executor_type get_executor() noexcept { return next_.get_executor(); }
  [[nodiscard]] NextLayer& next_layer() noexcept { return next_; }
  [[nodiscard]] const NextLayer& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto h, const MutableBuffers& bufs) {
          auto ex = boost::asio::get_associated_executor(h, next_.get_executor());
          next_.async_read_some(
              bufs, boost::asio::bind_executor(ex, [this, bufs, h = std::move(h)](boost::beast::error_code ec,
                                                                                  std::size_t n) mutable {
                scan_read(bufs, n);
                std::move(h)(ec, n);
              }));
        },
        handler, buffers);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  void scan_read(const MutableBuffers& bufs, std::size_t n) {
    for (auto b : boost::beast::buffers_range_ref(bufs)) {
      if (n == 0) break;
      const std::size_t take = b.size() < n ? b.size() : n;
      scanner_.scan(std::span<std::byte>(static_cast<std::byte*>(b.data()), take));
      n -= take;
    }
  }

  NextLayer next_;
  FrameLengthScanner scanner_;
};

// Closing the WebSocket tears down the layer beneath.
template <class NextLayer>
void teardown(boost::beast::role_type role, LengthGuardStream<NextLayer>& s, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, LengthGuardStream<NextLayer>& s, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kavro::shell
