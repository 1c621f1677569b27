// English reports in English: the texts that the analysis bodies (statistics,
// capital, capital base, prop evaluation) and the metric catalogue carry in
// Italian only have their English counterpart here, beside the Italian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kavro/reports/report_records.hpp"

namespace kavro::reports {

using core::ReportLang;

// The English of one such text; a text with values ("12 operazioni chiuse
// escluse: …") keeps its values, their figures written the English way
// ("−1.234,50 EUR" -> "−1,234.50 EUR"). A text without an English
// counterpart (a trader's own text, a provider's) comes back unchanged.
[[nodiscard]] std::string english_text(std::string_view italian);

// Puts every Italian-only text of `report` in English: the header's and the
// summary's notes, the metrics' notes, the capital notes, the capital base
// note, the prop rules' names and notes and the verdict, and the
// methodology's formulas, descriptions and limits (in the fields that carry
// them, whose names keep their "It").
void english_report_texts(ReportData& report);

// A count of thousands grouped as the language writes it: "100.000",
// "100,000".
[[nodiscard]] std::string grouped_count(std::uint64_t n, ReportLang lang);
// The counts of trades and rates in a report note, grouped, with the
// singular after 1: "1 operazione chiusa esclusa: …", "100,000 closed
// trades excluded: …". Other texts come back unchanged.
[[nodiscard]] std::string counted_text(std::string_view text, ReportLang lang);
// counted_text over the notes of the header, the summary, the metrics, the
// capital block and the fee section.
void report_count_texts(ReportData& report);

}  // namespace kavro::reports
