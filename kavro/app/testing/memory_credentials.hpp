// A CredentialStore held in memory for tests and kavro-dev, with switches
// that make every write or every removal fail.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kavro/security/credentials.hpp"

namespace kavro::app::testing {

// Keeps credential maps by target in a std::map and answers write, read and remove from it. One
// mutex guards the map and both failure switches, so tests can flip a switch while another thread
// uses the store. A switch is tested before the map is touched, so a simulated failure leaves the
// stored entries as they were.
class MemoryCredentialStore final : public security::CredentialStore {
 public:
  std::expected<void, security::SecurityError> write(std::string_view target,
                                                     const security::CredentialMap& map) override {
    std::lock_guard lock(mutex_);
    if (fail_write_) return std::unexpected(security::SecurityError::credential_manager("archivio pieno"));
    // Writing to an existing target replaces its whole map; the old and new fields are not merged.
    entries_.insert_or_assign(std::string(target), map);
    return {};
  }
  std::expected<security::CredentialMap, security::SecurityError> read(std::string_view target) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target);
    if (it == entries_.end()) return std::unexpected(security::SecurityError::not_found());
    return it->second;
  }
  std::expected<void, security::SecurityError> remove(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (fail_remove_) return std::unexpected(security::SecurityError::credential_manager("archivio bloccato"));
    // Removing an absent target succeeds, while read answers not_found for it.
    if (auto it = entries_.find(target); it != entries_.end()) entries_.erase(it);
    return {};
  }
  [[nodiscard]] std::string_view backend_name() const override { return "memory"; }

  void set_fail_write(bool fail) {
    std::lock_guard lock(mutex_);
    fail_write_ = fail;
  }
  void set_fail_remove(bool fail) {
    std::lock_guard lock(mutex_);
    fail_remove_ = fail;
  }
  [[nodiscard]] std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  [[nodiscard]] bool has(std::string_view target) {
    std::lock_guard lock(mutex_);
    return entries_.find(target) != entries_.end();
  }

 private:
  std::mutex mutex_;
  // std::less<> lets find take a string_view directly, without building a std::string for the
  // lookup.
  std::map<std::string, security::CredentialMap, std::less<>> entries_;
  bool fail_write_ = false;
  bool fail_remove_ = false;
};

}  // namespace kavro::app::testing
