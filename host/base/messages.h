// The tool's own message lines on standard error, each begun with the tool's
// name, so that a user sees which program spoke among the others in a
// pipeline or a CI log.
#pragma once

#include <string_view>

namespace host {

// "plc_host: error: MESSAGE", on standard error.
void print_error(std::string_view message);

// "plc_host: warning: MESSAGE", on standard error.
void print_warning(std::string_view message);

}  // namespace host
