// Checked writes to a file or to standard output.
#include "host/base/output.h"

#include <cerrno>
#include <cstring>

#include "host/os/os.h"

namespace host {

Output Output::standard_output() { return Output(stdout, "standard output", "standard output", false); }

std::optional<Output> Output::create(const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write the CSV file '" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    return Output(f, path, "the CSV file '" + path + "'", true);
}

Output::Output(Output &&other) noexcept
    : stream_(other.stream_), name_(std::move(other.name_)), what_(std::move(other.what_)), owned_(other.owned_), is_file_(other.is_file_), error_(other.error_), reader_gone_(other.reader_gone_), written_(other.written_) {
    other.stream_ = nullptr;
    other.owned_ = false;
}

Output::~Output() {
    if (owned_ && stream_) std::fclose(stream_);
}

bool Output::check(bool ok) {
    if (!ok && error_ == 0) {
        // Some C libraries report a failed stream without setting errno.
        error_ = errno != 0 ? errno : EIO;
        reader_gone_ = os::reader_closed_pipe(error_);
    }
    return error_ == 0;
}

bool Output::write(std::string_view text) {
    if (failed() || !stream_) return false;
    errno = 0;
    const size_t n = std::fwrite(text.data(), 1, text.size(), stream_);
    written_ += n;
    return check(n == text.size());
}

bool Output::flush() {
    if (failed() || !stream_) return false;
    errno = 0;
    return check(std::fflush(stream_) == 0 && !std::ferror(stream_));
}

bool Output::close() {
    if (!stream_) return !failed();
    bool ok = flush();
    if (owned_) {
        errno = 0;
        // Closing writes what is still buffered; its failure is a write error too.
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        owned_ = false;
        ok = check(closed) && ok;
    }
    return ok;
}

std::string Output::error_message() const {
    return "cannot write " + what_ + ": " + std::strerror(error_);
}

}  // namespace host
