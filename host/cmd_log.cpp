// The log command: the module's message log by level, with tick and time.
#include <cstdio>

#include "host/commands.h"

namespace host {

int command_log(Runner &runner, unsigned levels, bool follow) {
    announce_python(true);
    auto print = [&] {
        for (const LogEntry &e : runner.log().poll(levels)) std::printf("%s\n", format_log_entry(e).c_str());
        std::fflush(stdout);
    };
    // Without --follow the log is read once, when the run is over.
    const int code = runner.run([&](double) { if (follow) print(); return true; }, 50, print);
    if (runner.log().lost() != 0)
        std::fprintf(stderr, "plc_host: %llu messages were overwritten before they could be read\n",
                     static_cast<unsigned long long>(runner.log().lost()));
    return code;
}

}  // namespace host
