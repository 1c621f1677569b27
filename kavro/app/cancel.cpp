/*
 * Keeps a per-thread pointer to the innermost cancellation test; each scope saves the outer one
 * and restores it on exit.
 */
#include "kavro/app/cancel.hpp"

#include <utility>

namespace kavro::app {
namespace {
thread_local const std::function<bool()>* t_gone = nullptr;
}  // namespace

CancelScope::CancelScope(std::function<bool()> gone) : gone_(std::move(gone)), outer_(t_gone) { t_gone = &gone_; }

CancelScope::~CancelScope() { t_gone = outer_; }

bool request_cancelled() { return t_gone != nullptr && *t_gone && (*t_gone)(); }

}  // namespace kavro::app
