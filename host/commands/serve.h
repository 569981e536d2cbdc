// The serve command: runs the module and serves the web monitor until the
// run ends.
#pragma once

#include <string>
#include <vector>

#include "host/run/runner.h"

namespace host::web {

struct ServeOptions {
    std::string listen = "127.0.0.1:8080";
    std::string token_file;  // empty: a fresh token, printed at start
    bool read_only = false;
    std::vector<std::string> watch;  // the page's watch table at start
};

// Checks the options, binds the address, runs the module and serves until
// the run ends. Returns the process exit code.
int command_serve(Runner &runner, const Module &module, const Manifest &manifest, const ServeOptions &options);

}  // namespace host::web
