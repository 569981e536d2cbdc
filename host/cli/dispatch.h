// Runs the command a plan names: loads the module, ties the Modbus side to
// the run, and runs the command with the runner.
#pragma once

#include "host/cli/plan.h"

namespace host::cli {

// Returns the process exit code.
int dispatch(Plan &plan);

}  // namespace host::cli
