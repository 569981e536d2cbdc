// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into operations and operands, a private working directory for targets that
// make the module touch files, and a failure report that stops the run.
//
// The reader never fails: once the input is used up every further value is 0,
// so a target can read as much as it wants and each input still describes one
// finite run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return size_ - pos_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }

    // Up to n bytes, fewer when the input ends first.
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = n < remaining() ? n : remaining();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        return out;
    }
    // Exactly n bytes: what the input still holds, then zeros.
    std::vector<uint8_t> exact(size_t n) {
        std::vector<uint8_t> out = bytes(n);
        out.resize(n, 0);
        return out;
    }
    // Everything that is left.
    std::vector<uint8_t> rest() { return bytes(remaining()); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Reports a broken expectation of the module and stops the run; libFuzzer
// then keeps the input that led here as a crash artefact.
[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                      \
    do {                                                      \
        if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

// The bitwise CRC-32 of zlib and ISO-HDLC (reflected polynomial 0xEDB88320),
// written out bit by bit so that the targets judge retain files without
// relying on the module's own table.
inline uint32_t crc32_bitwise(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put_le32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    if (v.size() < at + 4) v.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Writes bytes to a file of the working directory, replacing what was there.
inline void write_file(const char *name, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(name, "wb");
    if (!f) fail("cannot write a fuzz file", __FILE__, __LINE__);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> read_file(const char *name) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(name, "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

// Makes a fresh directory under the system's temporary directory the working
// directory of the fuzzing process, once, so that the retain files the module
// reads and writes are the target's own. It stays for the process's life:
// libFuzzer may end the process at any moment.
void enter_private_directory(const char *prefix);

}  // namespace fuzz
