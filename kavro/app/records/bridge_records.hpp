// The MetaTrader bridge's readings: terminals found on this PC, the outcome
// of installing the bridge Expert Advisor, and the export folders the
// bridge or the export script wrote. The bridge commands fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro::app {

struct BridgeTerminal {
  std::string data_dir;
  std::string platform;  // "MT4" or "MT5"
  std::optional<std::string> install_dir;
  std::string name;
  bool bridge_installed = false;
  bool bridge_compiled = false;
  bool bridge_outdated = false;
  bool can_compile = false;
};

struct BridgeInstallResult {
  BridgeTerminal terminal;
  std::string path;
  bool compiled = false;
  std::optional<std::string> problem;  // Italian compile problem; absent on success
};

struct BridgeExport {
  std::string folder;
  std::optional<std::string> platform;
  std::optional<std::string> login;
  std::optional<std::string> server;
  std::optional<std::string> company;
  std::optional<std::string> currency;
  std::optional<std::int64_t> exported_at;  // time_gmt seconds as ms; absent when not positive
  bool trading_enabled = false;
  std::optional<std::int64_t> server_offset_sec;
  std::vector<std::string> timezone_suggestions;
  std::optional<std::string> problem;
  bool live = false;  // written by the Expert Advisor
  std::optional<std::string> linked_account;
  std::optional<bool> demo;  // from trade_mode; absent when the export does not say
};

struct BridgeScan {
  std::optional<std::string> root;
  bool root_exists = false;
  std::vector<BridgeExport> exports;
  std::uint64_t other_platform = 0;
};

}  // namespace kavro::app
