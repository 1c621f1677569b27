// The enumerations that the record codecs carry besides those of
// kavro/core/enums.hpp, and the JSON reading of every enumeration code.
//
// Reading a code (read_code<E>): a JSON string whose decoded text equals one
// of E's codes byte for byte (case counts, no trimming, no aliases, never an
// ordinal), or an object whose single member has a code as its key and null
// as its value. Anything else fails: an unknown text with
// "unknown variant `<text>`, expected one of `a`, `b`, ..." (two codes:
// "expected `a` or `b`"); a number, an array, a boolean or a null with
// "expected value" on text (on a value tree with
// "invalid type: ..., expected string or map").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "kavro/core/enums.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/core/result.hpp"

namespace kavro::core {

// Which time assigns a trade's result to a day (and which time the trade
// filter's from/to test).
enum class DayBasis { OpenTime, CloseTime, Realization };
// Phase of a prop-firm challenge.
enum class PropPhase { Evaluation1, Evaluation2, Evaluation3, Funded, Other };
enum class DailyLossBasis { StartOfDayBalance, StartOfDayMaxBalanceEquity, InitialBalance };
enum class MaxLossType { Static, TrailingEndOfDay, TrailingIntraday };
enum class ChallengeStatus { Active, Passed, Failed, Funded, Closed };
// Which figure a breakeven tolerance looks at.
enum class BreakevenMode { Net, Gross, R };
// Step of a web-copy publication.
enum class PublishPhase { Prepare, Upload, Images, Commit };
// Report requests and exports.
enum class ReportKind {
  DailySummary, WeeklySummary, MonthlySummary, AnnualSummary, Account, MultiAccount, Strategy, Fees, Drawdown, Prop,
  TradeHistory
};
enum class ReportSection {
  Summary, Capital, EquityCurve, Periods, Accounts, Symbols, Strategies, Fees, Drawdowns, Prop, Trades
};
enum class ReportLang { It, En };
enum class ExportFormat { Pdf, Csv, Xlsx };
enum class CsvDelimiter { Comma, Semicolon };
// Which trade result a Monte Carlo simulation resamples.
enum class McSource { NetPnl, RMultiple };
// How a resampled result changes the equity in a risk-of-ruin simulation.
enum class RuinModel { FixedAmount, FixedFractional };
// A notice of the service account that the user can dismiss.
enum class AccountNotice { NewBrowser, PasswordReset, Ended };

template <>
struct EnumTable<DayBasis> {
  static constexpr std::string_view kind_name = "DayBasis";
  static constexpr std::array<EnumEntry<DayBasis>, 3> entries{{
      {DayBasis::OpenTime, "open_time"},
      {DayBasis::CloseTime, "close_time"},
      {DayBasis::Realization, "realization"},
  }};
};
template <>
struct EnumTable<PropPhase> {
  static constexpr std::string_view kind_name = "PropPhase";
  static constexpr std::array<EnumEntry<PropPhase>, 5> entries{{
      {PropPhase::Evaluation1, "evaluation_1"},
      {PropPhase::Evaluation2, "evaluation_2"},
      {PropPhase::Evaluation3, "evaluation_3"},
      {PropPhase::Funded, "funded"},
      {PropPhase::Other, "other"},
  }};
};
template <>
struct EnumTable<DailyLossBasis> {
  static constexpr std::string_view kind_name = "DailyLossBasis";
  static constexpr std::array<EnumEntry<DailyLossBasis>, 3> entries{{
      {DailyLossBasis::StartOfDayBalance, "start_of_day_balance"},
      {DailyLossBasis::StartOfDayMaxBalanceEquity, "start_of_day_max_balance_equity"},
      {DailyLossBasis::InitialBalance, "initial_balance"},
  }};
};
template <>
struct EnumTable<MaxLossType> {
  static constexpr std::string_view kind_name = "MaxLossType";
  static constexpr std::array<EnumEntry<MaxLossType>, 3> entries{{
      {MaxLossType::Static, "static"},
      {MaxLossType::TrailingEndOfDay, "trailing_end_of_day"},
      {MaxLossType::TrailingIntraday, "trailing_intraday"},
  }};
};
template <>
struct EnumTable<ChallengeStatus> {
  static constexpr std::string_view kind_name = "ChallengeStatus";
  static constexpr std::array<EnumEntry<ChallengeStatus>, 5> entries{{
      {ChallengeStatus::Active, "active"},
      {ChallengeStatus::Passed, "passed"},
      {ChallengeStatus::Failed, "failed"},
      {ChallengeStatus::Funded, "funded"},
      {ChallengeStatus::Closed, "closed"},
  }};
};
template <>
struct EnumTable<BreakevenMode> {
  static constexpr std::string_view kind_name = "BreakevenMode";
  static constexpr std::array<EnumEntry<BreakevenMode>, 3> entries{{
      {BreakevenMode::Net, "net"},
      {BreakevenMode::Gross, "gross"},
      {BreakevenMode::R, "r"},
  }};
};
template <>
struct EnumTable<PublishPhase> {
  static constexpr std::string_view kind_name = "PublishPhase";
  static constexpr std::array<EnumEntry<PublishPhase>, 4> entries{{
      {PublishPhase::Prepare, "prepare"},
      {PublishPhase::Upload, "upload"},
      {PublishPhase::Images, "images"},
      {PublishPhase::Commit, "commit"},
  }};
};

template <>
struct EnumTable<ReportKind> {
  static constexpr std::string_view kind_name = "ReportKind";
  static constexpr std::array<EnumEntry<ReportKind>, 11> entries{{
      {ReportKind::DailySummary, "daily_summary"},
      {ReportKind::WeeklySummary, "weekly_summary"},
      {ReportKind::MonthlySummary, "monthly_summary"},
      {ReportKind::AnnualSummary, "annual_summary"},
      {ReportKind::Account, "account"},
      {ReportKind::MultiAccount, "multi_account"},
      {ReportKind::Strategy, "strategy"},
      {ReportKind::Fees, "fees"},
      {ReportKind::Drawdown, "drawdown"},
      {ReportKind::Prop, "prop"},
      {ReportKind::TradeHistory, "trade_history"},
  }};
};
template <>
struct EnumTable<ReportSection> {
  static constexpr std::string_view kind_name = "ReportSection";
  static constexpr std::array<EnumEntry<ReportSection>, 11> entries{{
      {ReportSection::Summary, "summary"},
      {ReportSection::Capital, "capital"},
      {ReportSection::EquityCurve, "equity_curve"},
      {ReportSection::Periods, "periods"},
      {ReportSection::Accounts, "accounts"},
      {ReportSection::Symbols, "symbols"},
      {ReportSection::Strategies, "strategies"},
      {ReportSection::Fees, "fees"},
      {ReportSection::Drawdowns, "drawdowns"},
      {ReportSection::Prop, "prop"},
      {ReportSection::Trades, "trades"},
  }};
};
template <>
struct EnumTable<ReportLang> {
  static constexpr std::string_view kind_name = "ReportLang";
  static constexpr std::array<EnumEntry<ReportLang>, 2> entries{{
      {ReportLang::It, "it"},
      {ReportLang::En, "en"},
  }};
};
template <>
struct EnumTable<ExportFormat> {
  static constexpr std::string_view kind_name = "ExportFormat";
  static constexpr std::array<EnumEntry<ExportFormat>, 3> entries{{
      {ExportFormat::Pdf, "pdf"},
      {ExportFormat::Csv, "csv"},
      {ExportFormat::Xlsx, "xlsx"},
  }};
};
template <>
struct EnumTable<CsvDelimiter> {
  static constexpr std::string_view kind_name = "CsvDelimiter";
  static constexpr std::array<EnumEntry<CsvDelimiter>, 2> entries{{
      {CsvDelimiter::Comma, "comma"},
      {CsvDelimiter::Semicolon, "semicolon"},
  }};
};
template <>
struct EnumTable<McSource> {
  static constexpr std::string_view kind_name = "McSource";
  static constexpr std::array<EnumEntry<McSource>, 2> entries{{
      {McSource::NetPnl, "net_pnl"},
      {McSource::RMultiple, "r_multiple"},
  }};
};
template <>
struct EnumTable<RuinModel> {
  static constexpr std::string_view kind_name = "RuinModel";
  static constexpr std::array<EnumEntry<RuinModel>, 2> entries{{
      {RuinModel::FixedAmount, "fixed_amount"},
      {RuinModel::FixedFractional, "fixed_fractional"},
  }};
};
template <>
struct EnumTable<AccountNotice> {
  static constexpr std::string_view kind_name = "AccountNotice";
  static constexpr std::array<EnumEntry<AccountNotice>, 3> entries{{
      {AccountNotice::NewBrowser, "new_browser"},
      {AccountNotice::PasswordReset, "password_reset"},
      {AccountNotice::Ended, "ended"},
  }};
};

namespace codec {

namespace detail {
template <CodedEnum E>
constexpr auto make_code_list() {
  constexpr auto& entries = EnumTable<E>::entries;
  std::array<std::string_view, entries.size()> codes{};
  for (std::size_t i = 0; i < entries.size(); ++i) codes[i] = entries[i].code;
  return codes;
}
template <CodedEnum E>
inline constexpr auto kCodeList = make_code_list<E>();
}  // namespace detail

// E's codes in declaration order.
template <CodedEnum E>
[[nodiscard]] constexpr std::span<const std::string_view> code_list() {
  return detail::kCodeList<E>;
}

template <CodedEnum E, class Reader>
[[nodiscard]] json::Result<E> read_code(Reader& r) {
  KAVRO_TRY(std::size_t index, r.read_code(code_list<E>()));
  return EnumTable<E>::entries[index].value;
}

// null gives an absent value.
template <CodedEnum E, class Reader>
[[nodiscard]] json::Result<std::optional<E>> read_opt_code(Reader& r) {
  KAVRO_TRY(bool is_null, r.take_null());
  if (is_null) return std::optional<E>();
  KAVRO_TRY(E value, read_code<E>(r));
  return std::optional<E>(value);
}

// One MarketType code (the element reader of stored market lists).
[[nodiscard]] json::Result<MarketType> read_market_type_json(json::TextReader& r);
[[nodiscard]] json::Result<MarketType> read_market_type_json(json::TreeReader& r);

}  // namespace codec
}  // namespace kavro::core
