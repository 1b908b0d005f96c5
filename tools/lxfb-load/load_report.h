#ifndef LXFB_LOAD_LOAD_REPORT_H
#define LXFB_LOAD_LOAD_REPORT_H

#include <optional>

#include "exactly_once_check.h"
#include "load_options.h"
#include "load_run.h"

namespace lxfb_load {

// Prints the run's figures (text or JSON) on standard output.
void PrintReport(const LoadOptions& options, const LoadRun& run, WorkerTotals& totals,
                 const std::optional<CheckResult>& check);

}  // namespace lxfb_load

#endif
