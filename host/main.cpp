// plc_host: runs the controller module, shows it live, traces and forces its
// variables by name, reads its log and serves its Python requests. main only
// sequences: the command line is parsed, checked into a plan, and the plan's
// command is run.
#include "host/base/messages.h"
#include "host/cli/dispatch.h"
#include "host/cli/options.h"
#include "host/cli/plan.h"
#include "host/os/os.h"

int main(int argc, char **argv) {
    using namespace host;
    os::use_lf_line_ends();
    cli::Options options;
    if (auto code = cli::parse_options(argc, argv, options)) return *code;
    std::string why;
    auto plan = cli::make_plan(std::move(options), why);
    if (!plan) {
        print_error(why);
        return kExitBadInput;
    }
    return cli::dispatch(*plan);
}
