// The PDF branch of export_report: a print job, a headless browser on the
// interface's print page, the page's bytes saved whole at the destination.
#pragma once

#include "shell/call.hpp"

namespace kavro::shell::commands {

void export_report_pdf(Call& call);

}  // namespace kavro::shell::commands
