// Commands typed into the line view on a terminal. The terminal is put into
// character-at-a-time mode without echo, and the tool shows the line being
// typed itself, on a prompt line below the output: every output first takes
// the prompt line away and then draws it again, so that what the view prints
// and what the user types never land on each other. A console's own line
// editing cannot promise that while another thread prints (under wine it
// draws the typed text where the read began, over later output).
#pragma once

#include <string>
#include <vector>

#include "host/os/os.h"

namespace host {

class LineEditor {
public:
    LineEditor();
    ~LineEditor();

    // Prints the lines above the prompt line.
    void print(const std::vector<std::string> &lines);

    // Reads the keys typed since the last call and returns the lines they
    // completed; closed turns true on end of input (Ctrl-D, or Ctrl-Z on
    // Windows, on an empty line).
    std::vector<std::string> take(bool &closed);

private:
    void erase_prompt();
    void draw_prompt();

    os::RawTerminal terminal_{false};
    std::string line_;
    size_t drawn_ = 0;  // columns the prompt line takes on the screen
};

}  // namespace host
