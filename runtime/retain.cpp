// The retain file store: keeps the values of retained variables across
// restarts in "retain_buffer_file", with the previous save kept as
// "retain_buffer_file.bak".
//
// File layout (integers little-endian): retained size (4), hash size H (4),
// the H build-hash bytes, the retained values in table order, and the CRC-32
// of every byte before it (4). A file is sound when the CRC-32 of the whole
// file, trailer included, is the CRC's residue.
//
// Saving keeps one complete save on disk at every moment: a main file that is
// known to be complete is moved aside as the backup (replacing the older
// backup) before the new main file is written, and a main file that is not
// known to be complete is simply rewritten, so that the backup, which then
// holds the newest complete save, is never replaced by a damaged file. A
// crash or a failed write during a save therefore leaves the main file failing
// its check and the backup holding the save before it.
#include "runtime/retain.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cell.h"

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// The standard table of the reflected CRC-32 (zlib, ISO-HDLC).
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x77073096u && crc32_table[128] == 0xEDB88320u &&
              crc32_table[255] == 0x2D02EF8Du);

// The CRC-32 of any data followed by its own CRC-32 (little-endian).
constexpr uint32_t kCrcResidue = 0x2144DF1Cu;

constexpr uint32_t crc_step(uint32_t crc, uint8_t byte) { return crc32_table[(crc ^ byte) & 0xFFu] ^ (crc >> 8); }

void put_le32(uint8_t out[4], uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_le32(const uint8_t in[4]) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// Values move between cells and the file through a small local chunk, so the
// bytes that go into the CRC are exactly the bytes written, even when the host
// changes a cell while it is being saved.
constexpr unsigned int kChunk = 128;

// False once any write of the save in progress has failed.
bool save_ok = false;

bool file_exists(const char *name) {
    FILE *f = std::fopen(name, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void report_create_failure() { std::fprintf(stderr, "Failed to create retain file : %s\n", rb_file); }

}  // namespace

namespace plc::retain {
clock_fn clock = PLC_GetTime;
IEC_TIME last_save = {0, 0};
bool main_file_valid = false;
}  // namespace plc::retain

using plc::retain::main_file_valid;

extern "C" {

PLC_API retain_info_t retain_info;
PLC_API FILE *retain_buffer;
PLC_API uint32_t retain_crc;
// Exported through their declarations in velmora_plc.h, which already carry
// the export attribute (g++ ignores a repeated one on a constant).
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";

PLC_API uint32_t GenerateCRC32Sum(const void *buf, unsigned int len, uint32_t result) {
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t crc = ~result;
    for (unsigned int i = 0; i < len; ++i) crc = crc_step(crc, p[i]);
    return ~crc;
}

PLC_API void InitRetain(void) {
    retain_info.retain_size = GetRetainSize();

    // The build hash: pairs of hexadecimal digits of PLC_ID, an odd last digit
    // ignored. Each pair is parsed on its own, so a pair never reads into the
    // next one.
    const char *id = PLC_ID;
    const size_t hash_size = id ? std::strlen(id) / 2 : 0;
    std::free(retain_info.hash);
    retain_info.hash = static_cast<uint8_t *>(std::malloc(hash_size ? hash_size : 1));
    if (!retain_info.hash) {
        // Without its hash the store cannot tell this build's file from
        // another's, so it neither restores nor saves during this run.
        retain_info.retain_size = 0;
        retain_info.hash_size = 0;
    } else {
        retain_info.hash_size = static_cast<uint32_t>(hash_size);
        for (size_t i = 0; i < hash_size; ++i) {
            const char pair[3] = {id[2 * i], id[2 * i + 1], '\0'};
            unsigned int byte = 0;
            if (std::sscanf(pair, "%02X", &byte) != 1) byte = 0;
            retain_info.hash[i] = static_cast<uint8_t>(byte & 0xFFu);
        }
    }
    retain_info.header_offset = 8 + retain_info.hash_size;

    uint8_t le[4];
    put_le32(le, retain_info.retain_size);
    uint32_t crc = GenerateCRC32Sum(le, 4, 0);
    put_le32(le, retain_info.hash_size);
    crc = GenerateCRC32Sum(le, 4, crc);
    retain_info.header_crc = GenerateCRC32Sum(retain_info.hash, retain_info.hash_size, crc);
}

PLC_API int CheckFileCRC(FILE *file_buffer) {
    uint32_t crc = 0xFFFFFFFFu;
    int c;
    while ((c = std::fgetc(file_buffer)) != EOF) crc = crc_step(crc, static_cast<uint8_t>(c));
    // The loop also ends on a read error; a file that could not be read to
    // its end is not sound.
    if (std::ferror(file_buffer)) return 0;
    return ~crc == kCrcResidue ? 1 : 0;
}

PLC_API int CheckFilehash(void) {
    FILE *f = retain_buffer;
    if (!f) return 0;
    std::rewind(f);
    uint8_t head[8];
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return 0;
    if (get_le32(head + 4) != retain_info.hash_size) return 0;
    for (uint32_t i = 0; i < retain_info.hash_size; ++i) {
        const int c = std::fgetc(f);
        if (c == EOF || static_cast<uint8_t>(c) != retain_info.hash[i]) return 0;
    }
    return 1;
}

PLC_API int CheckRetainFile(const char *file) {
    retain_buffer = std::fopen(file, "rb");
    if (!retain_buffer) return 0;
    if (CheckFileCRC(retain_buffer) && CheckFilehash()) return 1;
    std::fclose(retain_buffer);
    retain_buffer = nullptr;
    return 0;
}

PLC_API int CheckRetainBuffer(void) {
    retain_buffer = nullptr;
    main_file_valid = false;
    if (retain_info.retain_size == 0) return 1;
    if (CheckRetainFile(rb_file)) {
        main_file_valid = true;
        return 1;
    }
    return CheckRetainFile(rb_file_bckp);
}

PLC_API void Remind(unsigned int offset, unsigned int count, void *p) {
    FILE *f = retain_buffer;
    if (!f || !p) return;
    std::fseek(f, static_cast<long>(retain_info.header_offset + offset), SEEK_SET);
    auto *dst = static_cast<uint8_t *>(p);
    uint8_t chunk[kChunk];
    for (unsigned int done = 0; done < count;) {
        const unsigned int n = count - done < kChunk ? count - done : kChunk;
        const size_t got = std::fread(chunk, 1, n, f);
        plc::atomic_copy_to(dst + done, chunk, got);
        if (got < n) break;
        done += n;
    }
}

PLC_API void EndRetainRestore(void) {
    if (retain_buffer) std::fclose(retain_buffer);
    retain_buffer = nullptr;
}

PLC_API int RetainSaveNeeded(void) {
    if (retain_info.retain_size == 0) return 0;
    IEC_TIME now;
    plc::retain::clock(&now);
    const IEC_TIME last = plc::retain::last_save;
    const double elapsed = (static_cast<double>(now.tv_sec) - static_cast<double>(last.tv_sec)) +
                           (static_cast<double>(now.tv_nsec) - static_cast<double>(last.tv_nsec)) * 1e-9;
    if (elapsed > 1.0 || ForceSaveRetainReq()) {
        plc::retain::last_save = now;
        return 1;
    }
    return 0;
}

PLC_API void InValidateRetainBuffer(void) {
    if (!RetainSaveNeeded()) return;

    if (main_file_valid) {
        // The complete main file becomes the backup. The older backup goes
        // first, since a rename onto an existing file fails on Win32.
        std::remove(rb_file_bckp);
        if (std::rename(rb_file, rb_file_bckp) != 0 && file_exists(rb_file)) {
            // The newest complete save could not be moved aside; rewriting it
            // in place would put it at risk, so this scan does not save.
            report_create_failure();
            return;
        }
        main_file_valid = false;
    }

    retain_crc = retain_info.header_crc;
    retain_buffer = std::fopen(rb_file, "wb+");
    if (!retain_buffer) {
        report_create_failure();
        return;
    }
    uint8_t le[8];
    put_le32(le, retain_info.retain_size);
    put_le32(le + 4, retain_info.hash_size);
    save_ok = std::fwrite(le, 1, 8, retain_buffer) == 8;
    if (retain_info.hash_size)
        save_ok = std::fwrite(retain_info.hash, 1, retain_info.hash_size, retain_buffer) == retain_info.hash_size &&
                  save_ok;
}

PLC_API void Retain(unsigned int offset, unsigned int count, void *p) {
    FILE *f = retain_buffer;
    if (!f || !p) return;
    if (std::fseek(f, static_cast<long>(retain_info.header_offset + offset), SEEK_SET) != 0) save_ok = false;
    const auto *src = static_cast<const uint8_t *>(p);
    uint8_t chunk[kChunk];
    for (unsigned int done = 0; done < count;) {
        const unsigned int n = count - done < kChunk ? count - done : kChunk;
        plc::atomic_copy_from(chunk, src + done, n);
        retain_crc = GenerateCRC32Sum(chunk, n, retain_crc);
        if (std::fwrite(chunk, 1, n, f) != n) save_ok = false;
        done += n;
    }
}

PLC_API void ValidateRetainBuffer(void) {
    FILE *f = retain_buffer;
    if (!f) return;
    bool ok = save_ok && std::fseek(f, 0, SEEK_END) == 0;
    uint8_t le[4];
    put_le32(le, retain_crc);
    ok = std::fwrite(le, 1, 4, f) == 4 && ok;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    retain_buffer = nullptr;
    main_file_valid = ok;
}

PLC_API void CleanupRetain(void) {
    std::free(retain_info.hash);
    retain_info.hash = nullptr;
}

}  // extern "C"
