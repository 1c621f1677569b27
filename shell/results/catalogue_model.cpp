/*
 * Lists the catalogue entries for the data model, journal, settings, backup, connector, OAuth and
 * bridge records. record_catalogue() copies this part first, so its first row, db::Account, opens
 * the whole catalogue.
 */
#include <array>

#include "shell/results/catalogue_parts.hpp"

namespace kavro::results::catalogue_parts {

namespace {

// constexpr runs each info<T>() at compile time, so a record's name and key count must be
// constants there; the table needs no start-up code and is ready whenever model() is called.
constexpr std::array kPart{
    // data model
    info<db::Account>(),
    info<db::AccountGroup>(),
    info<core::InstrumentKey>(),
    info<db::StoredInstrument>(),
    info<db::Execution>(),
    info<db::StoredExecution>(),
    info<db::Order>(),
    info<db::LedgerEntry>(),
    info<db::StoredLedgerEntry>(),
    info<db::BalanceSnapshot>(),
    info<db::EquitySnapshot>(),
    info<db::LevelEvent>(),
    info<db::Candle>(),
    info<db::TradeLeg>(),
    info<TradeFill>(),
    info<db::Trade>(),
    info<UpdateRelease>(),
    // journal, notes, prop rules
    info<db::JournalEntry>(),
    info<db::DayNote>(),
    info<db::JournalAttachment>(),
    info<core::PropRuleSet>(),
    info<core::LimitValue>(),
    info<core::BreakevenRule>(),
    // system and settings
    info<AppInfo>(),
    info<core::AppSettings>(),
    info<core::IntelligenceSettings>(),
    info<app::BackupContents>(),
    info<app::PendingRestore>(),
    info<app::AppliedRestore>(),
    info<app::BackupStatus>(),
    info<app::BackupCreated>(),
    // catalogue, OAuth, bridge
    info<connectors::DataCapability>(),
    info<connectors::CredentialField>(),
    info<connectors::ProviderDescriptor>(),
    info<app::OAuthStart>(),
    info<app::OAuthGrant>(),
    info<app::BridgeTerminal>(),
    info<app::BridgeInstallResult>(),
    info<app::BridgeExport>(),
    info<app::BridgeScan>(),
};

}  // namespace

// The span refers to kPart, which lives as long as the program, so it stays valid after the
// return.
std::span<const RecordInfo> model() { return kPart; }

}  // namespace kavro::results::catalogue_parts
