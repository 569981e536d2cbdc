// The log command: the module's message log by level, with tick and time.
#include <cstdio>

#include "host/commands/commands.h"
#include "host/base/messages.h"
#include "host/base/output.h"

namespace host {

int command_log(Runner &runner, unsigned levels, bool follow) {
    announce_python();
    Output out = Output::standard_output();
    auto print = [&] {
        for (const LogEntry &e : runner.log().poll(levels))
            if (!out.write(format_log_entry(e) + "\n")) return;
        out.flush();
    };
    // Without --follow the log is read once, when the run is over. A failed
    // output ends the run.
    const int code = runner.run(
        [&](double) {
            if (follow) print();
            return !out.failed();
        },
        50, print);
    out.close();
    if (runner.log().lost() != 0)
        std::fprintf(stderr, "plc_host: %llu messages were overwritten before they could be read\n",
                     static_cast<unsigned long long>(runner.log().lost()));
    if (out.failed() && !out.reader_gone()) {
        print_error(out.error_message());
        return kExitWriteFailed;
    }
    return code;
}

}  // namespace host
