// Whether the request a thread works for is still wanted. The command layer
// sets, around each job it runs, a test of whether the caller is still there
// (its connection open); long reads ask it at their cancellation points and
// stop with kRequestCancelled. Work that writes does not ask: it finishes.
#pragma once

#include <functional>
#include <string_view>

namespace kavro::app {

inline constexpr std::string_view kRequestCancelled = "richiesta annullata: la pagina che l'aveva chiesta non c'è più";

class CancelScope {
 public:
  explicit CancelScope(std::function<bool()> gone);
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

 private:
  std::function<bool()> gone_;
  const std::function<bool()>* outer_;
};

// True when this thread's request has lost its caller; false outside a scope.
[[nodiscard]] bool request_cancelled();

}  // namespace kavro::app
