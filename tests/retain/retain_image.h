// Generations of the controller's retained values, and how to read them back
// from a retain file or from the program record.
//
// The crash and failure tests write one "generation" into every entry of the
// variable table at a time: every byte of every value is derived from the
// generation number and the entry's index. A save, a file or a restored
// program record then either holds one whole generation, which can be named,
// or a mixture, which is recognised as such. The tests judge retain files on
// their own terms (a bitwise CRC-32 and the file layout), not through the
// module's code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "application/program.h"
#include "debugger/descriptor.h"
#include "velmora_plc.h"

namespace reliability {

using Bytes = std::vector<uint8_t>;

inline constexpr char kMainFile[] = "retain_buffer_file";
inline constexpr char kBackupFile[] = "retain_buffer_file.bak";
inline constexpr uint32_t kCrcResidue = 0x2144DF1Cu;

// Sum of the sizes of all table entries: the values area of a retain file
// when every cell is retained.
inline uint32_t values_size() {
    uint32_t n = 0;
    for (const auto &d : dbgvardsc) n += plc::type_size(d.type);
    return n;
}

// Byte k of entry i's value in generation g. The first four bytes of the
// INPUT_WORD entry (index 1, a DWORD) hold g itself, so a generation can be
// read back from one place and then checked everywhere.
inline constexpr uint32_t kGenerationEntry = 1;
inline uint8_t generation_byte(uint32_t g, uint32_t i, uint32_t k) {
    if (i == kGenerationEntry) return static_cast<uint8_t>(g >> (8 * k));
    uint32_t x = g * 0x9E3779B1u ^ (i * 0x85EBCA77u + k * 0xC2B2AE3Du);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<uint8_t>(x);
}

inline Bytes generation_value(uint32_t g, uint32_t i) {
    Bytes v(plc::type_size(dbgvardsc[i].type));
    for (uint32_t k = 0; k < v.size(); ++k) v[k] = generation_byte(g, i, k);
    return v;
}

// The whole values area of generation g, in table order.
inline Bytes generation_values(uint32_t g) {
    Bytes out;
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) {
        const Bytes v = generation_value(g, i);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// The generation a values area holds, if it holds one whole.
inline std::optional<uint32_t> generation_of(const Bytes &values) {
    if (values.size() != values_size()) return std::nullopt;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < kGenerationEntry; ++i) offset += plc::type_size(dbgvardsc[i].type);
    uint32_t g = 0;
    for (int k = 0; k < 4; ++k) g |= static_cast<uint32_t>(values[offset + k]) << (8 * k);
    if (values != generation_values(g)) return std::nullopt;
    return g;
}

// Forces every entry to generation g through the host's call, so that the
// controller's own writes leave the values alone and the next save holds g.
inline void force_generation(uint32_t g) {
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) {
        Bytes v = generation_value(g, i);
        RegisterDebugVariable(i, v.data());
    }
}

// The values of every table entry as the program record holds them now.
inline Bytes record_values() {
    Bytes out;
    for (const auto &d : dbgvardsc) {
        Bytes v(plc::type_size(d.type));
        plc::atomic_copy_from(v.data(), d.ptr, v.size());
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

inline Bytes read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_file(const std::string &name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline bool file_exists(const std::string &name) { return std::ifstream(name).good(); }

inline uint32_t crc32_bitwise(const uint8_t *p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A retain file of a build without PLC_ID, judged as the store must: the
// CRC-32 of the whole file is the residue and the hash size is 0.
struct FileVerdict {
    bool present = false;
    bool sound = false;
    std::optional<uint32_t> generation;  // for a sound file of the full size
    size_t size = 0;
};

inline FileVerdict judge(const std::string &name) {
    FileVerdict v;
    v.present = file_exists(name);
    if (!v.present) return v;
    const Bytes f = read_file(name);
    v.size = f.size();
    v.sound = f.size() >= 8 && crc32_bitwise(f.data(), f.size()) == kCrcResidue && f[4] == 0 && f[5] == 0 &&
              f[6] == 0 && f[7] == 0;
    if (v.sound && f.size() == 12 + values_size())
        v.generation = generation_of(Bytes(f.begin() + 8, f.end() - 4));
    return v;
}

// A complete retain file of generation g, as the store writes it for a build
// without PLC_ID.
inline Bytes retain_file_of(uint32_t g) {
    const Bytes values = generation_values(g);
    const size_t body = 8 + values.size();
    Bytes f(body + 4, 0);
    const uint32_t size = static_cast<uint32_t>(values.size());
    for (int k = 0; k < 4; ++k) f[k] = static_cast<uint8_t>(size >> (8 * k));
    std::copy(values.begin(), values.end(), f.begin() + 8);
    const uint32_t crc = crc32_bitwise(f.data(), body);
    for (size_t k = 0; k < 4; ++k) f[body + k] = static_cast<uint8_t>(crc >> (8 * k));
    return f;
}

// The module's own start of the retain store, on this thread, with every cell
// retained: the program record is initialised with retain TRUE, then the
// debugger's start restores from the files in the working directory. Returns
// the values restored and whether the start reported the store invalid.
struct Restore {
    Bytes values;
    bool reported_invalid = false;
};

inline Restore restore_now() {
    PLC_ID = nullptr;
    ResetDebugVariables();
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 1);
    const uint32_t before = GetLogCount(1);
    __init_debug();
    Restore r;
    r.values = record_values();
    r.reported_invalid = GetLogCount(1) == before + 1;
    CleanupRetain();
    return r;
}

// The values the program record holds right after its initialisation.
inline Bytes initial_values() {
    ResetDebugVariables();
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 1);
    return record_values();
}

}  // namespace reliability
