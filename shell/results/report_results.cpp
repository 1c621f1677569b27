#include "shell/results/report_results.hpp"

namespace kavro::results {

std::string report_data_json(const reports::ReportData& v) {
  std::string out;
  // A report with a trade list runs to hundreds of kilobytes: start from
  // roughly its size rather than doubling up to it.
  out.reserve(1024 + (v.trades ? v.trades->rows.size() * 640 : 0));
  write_record(out, v);
  return out;
}

void write_export_result(std::string& out, const reports::ExportResult& v) { write_record(out, v); }

std::string export_result_json(const reports::ExportResult& v) {
  std::string out;
  out.reserve(128);
  write_record(out, v);
  return out;
}

}  // namespace kavro::results
