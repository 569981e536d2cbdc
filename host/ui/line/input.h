// Command lines from a standard input that is not a terminal, read on a thread
// of its own so that the run never waits for input.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host {

class LineInput {
public:
    // Starts the reading thread. It is left behind at the end: a blocked read
    // has no portable way to be cancelled, and the process ends right after
    // the run.
    LineInput();

    // The lines read since the last call; closed tells whether the input has
    // ended.
    std::vector<std::string> take(bool &closed);

private:
    struct Shared;
    // Shared with the thread, which may outlive this object.
    std::shared_ptr<Shared> shared_;
};

}  // namespace host
