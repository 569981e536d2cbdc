// A text output whose every write, flush and close is checked: a file the
// tool writes (a CSV trace) or standard output. A failure is kept with the
// system's reason, and everything after it is dropped, so the command can
// end and say what went wrong instead of reporting success.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class Output {
public:
    // Standard output, shown in messages as "standard output".
    static Output standard_output();
    // Creates or truncates the file; on failure error holds the reason.
    static std::optional<Output> create(const std::string &path, std::string &error);

    Output(Output &&other) noexcept;
    Output &operator=(Output &&) = delete;
    ~Output();

    // Each returns false once the output has failed.
    bool write(std::string_view text);
    bool flush();
    // Flushes and, for a file, closes it; standard output stays open.
    bool close();

    bool failed() const { return error_ != 0; }
    // The reader of a pipe went away (a pager quit, say): not worth an error
    // message, since nobody is left to read the rest.
    bool reader_gone() const { return reader_gone_; }
    // "cannot write the CSV file 'walk.csv': No space left on device"
    std::string error_message() const;

    const std::string &name() const { return name_; }
    bool is_file() const { return is_file_; }
    // Bytes handed to the output so far, flushed or not.
    uint64_t bytes_written() const { return written_; }

private:
    Output(FILE *stream, std::string name, std::string what, bool owned)
        : stream_(stream), name_(std::move(name)), what_(std::move(what)), owned_(owned), is_file_(owned) {}
    bool check(bool ok);

    FILE *stream_;
    std::string name_;
    std::string what_;  // "the CSV file", "standard output"
    bool owned_;        // the stream is still open and this object closes it
    bool is_file_;
    int error_ = 0;  // errno of the first failure
    bool reader_gone_ = false;
    uint64_t written_ = 0;
};

}  // namespace host
