// plc_host --version: the tool's own version, the module it would load, and
// the libraries it is built with.
#pragma once

#include <string>

namespace host::cli {

// The lines --version prints, one "name  version" row each.
std::string version_text(const std::string &module_path);

}  // namespace host::cli
