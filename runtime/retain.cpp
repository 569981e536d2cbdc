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
//
// A power cut loses what only the operating system's cache held, so a save is
// counted complete only once the new file's bytes and the directory's entries
// are on the disk, and the move aside reaches the disk before the new file is
// created. All file calls go through the table of retain_files.h.
#include "runtime/retain.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/retain_files.h"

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

// A save goes to the file through this buffer: values are copied into it from
// their cells, the CRC is continued over the copied bytes and the buffer is
// written out whenever it fills, so the bytes the CRC covers are exactly the
// bytes on disk even when the host changes a cell during the save, and a save
// of a few kilobytes is a handful of system calls.
constexpr uint32_t kSaveBuffer = 4096;
uint8_t save_buffer[kSaveBuffer];
uint32_t buffered = 0;

// Reads move through a small local chunk for the same reason.
constexpr uint32_t kChunk = 256;

// The store's open file: the one being restored from, or the save in progress.
plat::file store_file = nullptr;
// False once any call of the save in progress has failed.
bool save_ok = false;
// Offset within the values area that the next value of the save must have.
uint32_t save_offset = 0;

bool file_exists(const char *name) {
    plat::file f = plc::retain::files.open(name, plat::file_mode::kRead);
    if (!f) return false;
    plc::retain::files.close(f);
    return true;
}

void report_create_failure() { std::fprintf(stderr, "Failed to create retain file : %s\n", rb_file); }

void write_out() {
    if (save_ok && buffered > 0)
        save_ok = plc::retain::files.write(store_file, save_buffer, buffered) == static_cast<int32_t>(buffered);
    buffered = 0;
}

// Appends plain bytes (the header and the trailer) to the save.
void put_bytes(const uint8_t *data, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        if (buffered == kSaveBuffer) write_out();
        const uint32_t step = n - done < kSaveBuffer - buffered ? n - done : kSaveBuffer - buffered;
        std::memcpy(save_buffer + buffered, data + done, step);
        buffered += step;
        done += step;
    }
}

// Whether the bytes that read() delivers from its start to the end of the
// file have the CRC's residue. A read error ends the check: a file that could
// not be read to its end is not sound.
template <class Read>
bool sound(Read read) {
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t chunk[kChunk];
    for (;;) {
        const int32_t got = read(chunk, kChunk);
        if (got < 0) return false;
        if (got == 0) break;
        for (int32_t i = 0; i < got; ++i) crc = crc_step(crc, chunk[i]);
    }
    return ~crc == kCrcResidue;
}

// Reads exactly n bytes at offset of the store's open file.
bool read_exactly(uint32_t offset, void *data, uint32_t n) {
    return plc::retain::files.read(store_file, offset, data, n) == static_cast<int32_t>(n);
}

}  // namespace

namespace plc::retain {
FileCalls files = kPlatformFiles;
clock_fn clock = PLC_GetTime;
IEC_TIME last_save = {0, 0};
bool main_file_valid = false;
bool file_is_open() { return store_file != nullptr; }
void abandon_file() {
    if (store_file) files.close(store_file);
    store_file = nullptr;
}
}  // namespace plc::retain

using plc::retain::main_file_valid;

extern "C" {

PLC_API retain_info_t retain_info;
// Part of the module's interface, and null: the store keeps its file as a
// platform file, which unlike a stream opens without allocating and can be
// brought to the disk.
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
    return sound([file_buffer](uint8_t *data, uint32_t n) -> int32_t {
        const size_t got = std::fread(data, 1, n, file_buffer);
        if (got == 0 && std::ferror(file_buffer)) return -1;
        return static_cast<int32_t>(got);
    })
               ? 1
               : 0;
}

PLC_API int CheckFilehash(void) {
    if (!store_file) return 0;
    uint8_t head[8];
    if (!read_exactly(0, head, sizeof head)) return 0;
    if (get_le32(head + 4) != retain_info.hash_size) return 0;
    uint8_t chunk[kChunk];
    for (uint32_t done = 0; done < retain_info.hash_size;) {
        const uint32_t n = retain_info.hash_size - done < kChunk ? retain_info.hash_size - done : kChunk;
        if (!read_exactly(8 + done, chunk, n) || std::memcmp(chunk, retain_info.hash + done, n) != 0) return 0;
        done += n;
    }
    return 1;
}

PLC_API int CheckRetainFile(const char *file) {
    store_file = plc::retain::files.open(file, plat::file_mode::kRead);
    if (!store_file) return 0;
    uint32_t position = 0;
    const bool crc_ok = sound([&position](uint8_t *data, uint32_t n) {
        const int32_t got = plc::retain::files.read(store_file, position, data, n);
        if (got > 0) position += static_cast<uint32_t>(got);
        return got;
    });
    if (crc_ok && CheckFilehash()) return 1;
    plc::retain::files.close(store_file);
    store_file = nullptr;
    return 0;
}

PLC_API int CheckRetainBuffer(void) {
    store_file = nullptr;
    main_file_valid = false;
    if (retain_info.retain_size == 0) return 1;
    if (CheckRetainFile(rb_file)) {
        main_file_valid = true;
        return 1;
    }
    return CheckRetainFile(rb_file_bckp);
}

PLC_API void Remind(unsigned int offset, unsigned int count, void *p) {
    if (!store_file || !p) return;
    auto *dst = static_cast<uint8_t *>(p);
    uint8_t chunk[kChunk];
    for (unsigned int done = 0; done < count;) {
        const unsigned int n = count - done < kChunk ? count - done : kChunk;
        const int32_t got = plc::retain::files.read(store_file, retain_info.header_offset + offset + done, chunk, n);
        if (got <= 0) break;
        plc::atomic_copy_to(dst + done, chunk, static_cast<size_t>(got));
        if (static_cast<unsigned int>(got) < n) break;
        done += n;
    }
}

PLC_API void EndRetainRestore(void) {
    if (store_file) plc::retain::files.close(store_file);
    store_file = nullptr;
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
    const plc::retain::FileCalls &io = plc::retain::files;

    // Without a durable move aside, the new file is not counted complete.
    bool moved = true;
    if (main_file_valid) {
        // The complete main file becomes the backup, replacing the older one
        // in one step, and the move reaches the disk before the new main file
        // is created: a power cut can then never leave the new file under the
        // main name with the newest complete save lost.
        if (!io.rename(rb_file, rb_file_bckp) && file_exists(rb_file)) {
            // The newest complete save could not be moved aside; rewriting it
            // in place would put it at risk, so this scan does not save.
            report_create_failure();
            return;
        }
        main_file_valid = false;
        moved = io.sync_directory(rb_file);
    }

    retain_crc = retain_info.header_crc;
    store_file = io.open(rb_file, plat::file_mode::kCreate);
    if (!store_file) {
        report_create_failure();
        return;
    }
    save_ok = moved;
    save_offset = 0;
    buffered = 0;
    uint8_t le[8];
    put_le32(le, retain_info.retain_size);
    put_le32(le + 4, retain_info.hash_size);
    put_bytes(le, 8);
    put_bytes(retain_info.hash, retain_info.hash_size);
}

PLC_API void Retain(unsigned int offset, unsigned int count, void *p) {
    if (!store_file || !p) return;
    // The values follow each other without gaps in the order of the CRC; a
    // value out of that order cannot be saved, and the save is not counted.
    if (offset != save_offset) save_ok = false;
    save_offset = offset + count;
    const auto *src = static_cast<const uint8_t *>(p);
    for (unsigned int done = 0; done < count;) {
        if (buffered == kSaveBuffer) write_out();
        const uint32_t n = count - done < kSaveBuffer - buffered ? count - done : kSaveBuffer - buffered;
        uint8_t *at = save_buffer + buffered;
        plc::atomic_copy_from(at, src + done, n);
        retain_crc = GenerateCRC32Sum(at, n, retain_crc);
        buffered += n;
        done += n;
    }
}

PLC_API void ValidateRetainBuffer(void) {
    if (!store_file) return;
    const plc::retain::FileCalls &io = plc::retain::files;
    uint8_t le[4];
    put_le32(le, retain_crc);
    put_bytes(le, 4);
    write_out();
    // The file is counted complete only once its bytes and its name are on
    // the disk: a power cut after this point finds it whole.
    bool ok = save_ok && io.sync(store_file);
    ok = io.close(store_file) && ok;
    store_file = nullptr;
    ok = ok && io.sync_directory(rb_file);
    main_file_valid = ok;
}

PLC_API void CleanupRetain(void) {
    std::free(retain_info.hash);
    retain_info.hash = nullptr;
}

}  // extern "C"
