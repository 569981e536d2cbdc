// Fuzz target: the retain files at start.
//
// Each input gives the content of "retain_buffer_file" and of
// "retain_buffer_file.bak" (either may also be missing) and picks the build
// identity PLC_ID. Every cell of the controller program is retained
// (PROGRAMZANDRIX_init__ with retain TRUE), so the module's start restores all
// 302 bytes of the variable table from whichever file it accepts. Since random
// bytes almost never carry a matching CRC, the input can ask for a correct
// header (sizes and build hash) and a correct CRC trailer to be put into
// either file, and for one byte to be flipped afterwards; the fuzzer then
// reaches the hash check and the restore as well as the CRC check.
//
// The target judges each file on its own terms (a bitwise CRC-32 of the whole
// file equal to the residue, a hash size and hash equal to the build's) and
// requires exactly this of the module's start: the main file's values when it
// is sound, else the backup's when that is sound, else the initial values and
// the "RETAIN memory invalid" message. Nothing outside the values of the table
// entries may change: no flags byte, no other byte of the program record. No
// file may stay open afterwards.
#include <cstring>
#include <string>
#include <vector>

#include "application/program.h"
#include "debugger/descriptor.h"
#include "fuzz_input.h"
#include "runtime/retain.h"
#include "velmora_plc.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kMain[] = "retain_buffer_file";
constexpr char kBackup[] = "retain_buffer_file.bak";
constexpr char kInvalidMessage[] = "RETAIN memory invalid - defaults used";
constexpr uint32_t kResidue = 0x2144DF1Cu;

// Build identities and the hash bytes each one stands for: two hexadecimal
// digits per byte in either case, an odd last digit ignored, a pair without a
// leading digit read as 0 and a pair read only as far as its digits go.
struct Identity {
    const char *id;
    Bytes hash;
};
const Identity kIdentities[] = {
    {nullptr, {}},
    {"", {}},
    {"0A1b", {0x0A, 0x1B}},
    {"ABC", {0xAB}},
    {"ZZ12", {0x00, 0x12}},
    {"1Zff", {0x01, 0xFF}},
    {"9E107D9D372BB6826BD81D3542A419D6", {0x9E, 0x10, 0x7D, 0x9D, 0x37, 0x2B, 0xB6, 0x82, 0x6B, 0xD8, 0x1D, 0x35, 0x42, 0xA4, 0x19, 0xD6}},
};
constexpr size_t kIdentityCount = sizeof kIdentities / sizeof kIdentities[0];

// The values of every table entry in table order, as the retain file holds
// them, and the whole program record for the check that nothing else moved.
uint32_t table_values_size() {
    uint32_t n = 0;
    for (const auto &d : dbgvardsc) n += plc::type_size(d.type);
    return n;
}
Bytes table_values() {
    Bytes out;
    for (const auto &d : dbgvardsc) {
        const auto *p = static_cast<const uint8_t *>(d.ptr);
        out.insert(out.end(), p, p + plc::type_size(d.type));
    }
    return out;
}
Bytes record_bytes() {
    const auto *p = reinterpret_cast<const uint8_t *>(&RES0__INSTANCE0);
    return Bytes(p, p + sizeof RES0__INSTANCE0);
}
// Offsets within the record of the bytes the restore may write.
std::vector<bool> writable_mask() {
    std::vector<bool> mask(sizeof RES0__INSTANCE0, false);
    const auto *base = reinterpret_cast<const uint8_t *>(&RES0__INSTANCE0);
    for (const auto &d : dbgvardsc) {
        const size_t at = static_cast<size_t>(static_cast<const uint8_t *>(d.ptr) - base);
        for (uint32_t k = 0; k < plc::type_size(d.type); ++k) mask[at + k] = true;
    }
    return mask;
}

bool sound(const Bytes &file, const Bytes &hash) {
    if (fuzz::crc32_bitwise(file.data(), file.size()) != kResidue) return false;
    if (file.size() < 8 || fuzz::le32(&file[4]) != hash.size()) return false;
    if (file.size() < 8 + hash.size()) return false;
    return hash.empty() || std::memcmp(&file[8], hash.data(), hash.size()) == 0;
}

// Shapes one file from the fuzzer's bytes as the control bits ask.
Bytes shape(Bytes content, uint8_t control, uint8_t flip, const Bytes &hash, uint32_t values_size) {
    if (control & 0x01) {
        // A correct header: the retained size (or, on request, a wrong one,
        // which the store does not compare), the hash size and the hash.
        const uint32_t present = content.size() >= 4 ? fuzz::le32(content.data()) : 0;
        fuzz::put_le32(content, 0, (control & 0x02) ? values_size : present);
        fuzz::put_le32(content, 4, static_cast<uint32_t>(hash.size()));
        if (content.size() < 8 + hash.size()) content.resize(8 + hash.size(), 0);
        if (!hash.empty()) std::memcpy(&content[8], hash.data(), hash.size());
    }
    if (control & 0x04) {
        // A correct CRC trailer over everything before it.
        const uint32_t crc = fuzz::crc32_bitwise(content.data(), content.size());
        fuzz::put_le32(content, content.size(), crc);
    }
    if ((control & 0x08) && !content.empty()) content[flip % content.size()] ^= static_cast<uint8_t>(1u << (flip % 8));
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::enter_private_directory("plc-fuzz-retain");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const Identity &identity = kIdentities[in.u8() % kIdentityCount];
    const uint8_t main_control = in.u8();
    const uint8_t backup_control = in.u8();
    const uint8_t main_flip = in.u8();
    const uint8_t backup_flip = in.u8();
    const size_t main_length = in.u16() % 1024;
    const uint32_t values_size = table_values_size();

    const Bytes main_file = shape(in.bytes(main_length), main_control, main_flip, identity.hash, values_size);
    const Bytes backup_file = shape(in.rest(), backup_control, backup_flip, identity.hash, values_size);
    const bool main_present = (main_control & 0x80) == 0;
    const bool backup_present = (backup_control & 0x80) == 0;
    std::remove(kMain);
    std::remove(kBackup);
    if (main_present) fuzz::write_file(kMain, main_file);
    if (backup_present) fuzz::write_file(kBackup, backup_file);

    // Every cell retained, then the module's start of the debugger and the
    // retain store, exactly as startPLC runs it after the configuration.
    PLC_ID = const_cast<char *>(identity.id);
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 1);
    const Bytes initial_values = table_values();
    const Bytes initial_record = record_bytes();
    const uint32_t messages_before = GetLogCount(1);
    __init_debug();
    FUZZ_CHECK(!plc::retain::file_is_open());
    FUZZ_CHECK(retain_info.retain_size == values_size);
    FUZZ_CHECK(retain_info.hash_size == identity.hash.size());

    // What the start must have restored.
    const Bytes *source = nullptr;
    if (main_present && sound(main_file, identity.hash))
        source = &main_file;
    else if (backup_present && sound(backup_file, identity.hash))
        source = &backup_file;
    Bytes expected = initial_values;
    if (source) {
        // The values follow the header; a sound file too short to hold them
        // all gives what it has and leaves the rest as initialised.
        const size_t header = 8 + identity.hash.size();
        for (size_t k = 0; k < expected.size() && header + k < source->size(); ++k) expected[k] = (*source)[header + k];
        FUZZ_CHECK(GetLogCount(1) == messages_before);
    } else {
        FUZZ_CHECK(GetLogCount(1) == messages_before + 1);
        char text[64] = {};
        uint32_t tick, sec, nsec;
        FUZZ_CHECK(GetLogMessage(1, messages_before, text, sizeof text, &tick, &sec, &nsec) == sizeof kInvalidMessage);
        FUZZ_CHECK(std::memcmp(text, kInvalidMessage, sizeof kInvalidMessage) == 0);
    }
    FUZZ_CHECK(table_values() == expected);

    // Nothing but the values moved: every flags byte still says retained
    // only, and every other byte of the record is as initialised.
    for (const auto &d : dbgvardsc)
        FUZZ_CHECK(static_cast<const uint8_t *>(d.ptr)[plc::type_size(d.type)] == PLC_FLAG_RETAINED);
    const Bytes after = record_bytes();
    static const std::vector<bool> mask = writable_mask();
    for (size_t i = 0; i < after.size(); ++i)
        if (!mask[i]) FUZZ_CHECK(after[i] == initial_record[i]);

    // The start only reads: both files are as they were.
    if (main_present) FUZZ_CHECK(fuzz::read_file(kMain) == main_file);
    if (backup_present) FUZZ_CHECK(fuzz::read_file(kBackup) == backup_file);

    CleanupRetain();
    FUZZ_CHECK(retain_info.hash == nullptr);
    PLC_ID = nullptr;
    return 0;
}
