// Time texts, quoted input and text files.
#include "host/base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {

std::string seconds_text(int64_t ns, int decimals) {
    int64_t scale = 1;
    for (int i = decimals; i < 9; ++i) scale *= 10;
    const bool negative = ns < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    const uint64_t units = (magnitude + static_cast<uint64_t>(scale) / 2) / static_cast<uint64_t>(scale);
    uint64_t per_second = 1;
    for (int i = 0; i < decimals; ++i) per_second *= 10;
    std::string out = (negative ? "-" : "") + std::to_string(units / per_second);
    if (decimals > 0) {
        std::string fraction = std::to_string(units % per_second);
        out += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return out;
}

std::string short_seconds_text(int64_t ns) {
    std::string out = seconds_text(ns, 9);
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

std::string quoted_input(std::string_view text) {
    if (text.size() <= kQuotedLength) return std::string(text);
    // Cut between characters, never inside a UTF-8 sequence.
    size_t cut = kQuotedLength - 20;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " characters)";
}

std::string_view without_bom(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return text;
}

bool read_text_file(const std::string &path, const std::string &what, std::string &out, std::string &error) {
    const std::string head = "cannot open " + what + " '" + path + "': ";
    // A directory opens as a stream on some systems and reads as empty.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = head + "it is a directory, not a file";
        return false;
    }
    errno = 0;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = head + (errno != 0 ? std::strerror(errno) : "the system gave no reason");
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    const int reason = errno;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + what + " '" + path + "': " + std::strerror(reason != 0 ? reason : EIO);
        return false;
    }
    out = std::string(without_bom(text));
    return true;
}

}  // namespace host
