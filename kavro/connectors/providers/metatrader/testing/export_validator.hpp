// A strict check of an export folder against the format Kavro's MQL programs
// write (stricter than the reader): CR LF lines, header lines in order,
// integers and fixed-digit decimals per column, the quoting rule, the
// account.json layout and each writer's key order, the bar index against its
// files, no temporary file left. For a tester who copies a real terminal's
// export to check the programs offline.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"

namespace kavro::connectors::metatrader::testing {

// One text per deviation (empty: the folder is as the writer writes it).
// Without a writer it is told from account.json (platform, "exporter").
[[nodiscard]] std::vector<std::string> validate_export(const fs::path& folder, std::optional<Writer> writer);

}  // namespace kavro::connectors::metatrader::testing
