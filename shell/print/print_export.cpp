#include "shell/print/print_export.hpp"

#include "kavro/app/error.hpp"

namespace kavro::shell::commands {

void export_report_pdf(Call& call) { call.refuse(app::AppError::internal("finestra di stampa non creata: non disponibile")); }

}  // namespace kavro::shell::commands
