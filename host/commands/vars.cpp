// The vars command: one line per variable of the manifest.
#include <cstdio>

#include "host/base/messages.h"
#include "host/base/output.h"
#include "host/commands/commands.h"

namespace host {

// A listing that did not reach its reader is a failure like any other
// output's, except that a reader who quit (head, a pager) had what was wanted.
int command_vars(const Manifest &manifest) {
    Output out = Output::standard_output();
    out.write("# " + manifest.source() + "\n");
    for (const Variable &v : manifest.variables()) {
        char index[16];
        std::snprintf(index, sizeof index, "%3u  ", v.index);
        std::string name = v.name;
        if (name.size() < 20) name.resize(20, ' ');
        out.write(index + name + " " + type_name(v.type) + "\n");
    }
    if (!out.close() && !out.reader_gone()) {
        print_error(out.error_message());
        return kExitWriteFailed;
    }
    return kExitOk;
}

}  // namespace host
