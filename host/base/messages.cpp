#include "host/base/messages.h"

#include <cstdio>

namespace host {

void print_error(std::string_view message) {
    std::fprintf(stderr, "plc_host: error: %.*s\n", static_cast<int>(message.size()), message.data());
}

void print_warning(std::string_view message) {
    std::fprintf(stderr, "plc_host: warning: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace host
