// The line view's prompt line.
#include "host/ui/line/editor.h"

#include <cstdio>

namespace host {
namespace {

constexpr const char *kPrompt = "> ";

}  // namespace

LineEditor::LineEditor() { draw_prompt(); }

LineEditor::~LineEditor() {
    erase_prompt();
    std::fflush(stdout);
}

void LineEditor::erase_prompt() {
    if (drawn_ == 0) return;
    // Carriage return and blanks: plain text that every console and terminal
    // handles, without the escape sequences some of them drop.
    std::fputc('\r', stdout);
    for (size_t i = 0; i < drawn_; ++i) std::fputc(' ', stdout);
    std::fputc('\r', stdout);
    drawn_ = 0;
}

void LineEditor::draw_prompt() {
    int rows, columns;
    os::terminal_size(rows, columns);
    // Only the end of a long line is shown: the prompt line must not wrap,
    // or the carriage return would only take back its last part.
    const size_t room = columns > 4 ? static_cast<size_t>(columns) - 4 : 1;
    std::string shown = line_.size() > room ? line_.substr(line_.size() - room) : line_;
    const std::string text = kPrompt + shown;
    std::fputs(text.c_str(), stdout);
    drawn_ = text.size();
    std::fflush(stdout);
}

void LineEditor::print(const std::vector<std::string> &lines) {
    if (lines.empty()) return;
    erase_prompt();
    for (const std::string &line : lines) std::printf("%s\n", line.c_str());
    draw_prompt();
}

std::vector<std::string> LineEditor::take(bool &closed) {
    std::vector<std::string> done;
    closed = false;
    bool changed = false;
    for (;;) {
        const int key = terminal_.read_key(0);
        if (key == os::RawTerminal::kNoKey) break;
        if (key == os::RawTerminal::kEndOfInput || ((key == 4 || key == 26) && line_.empty())) {
            closed = true;
            break;
        }
        if (key == '\r' || key == '\n') {
            // The finished line stays on the screen, above what it causes.
            erase_prompt();
            std::printf("%s%s\n", kPrompt, line_.c_str());
            done.push_back(line_);
            line_.clear();
            changed = true;
        } else if (key == 127 || key == 8) {
            if (!line_.empty()) line_.pop_back(), changed = true;
        } else if (key >= 32 && key <= 126) {
            line_ += static_cast<char>(key);
            changed = true;
        }
    }
    if (changed) {
        erase_prompt();
        draw_prompt();
    }
    return done;
}

}  // namespace host
