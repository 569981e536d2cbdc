// Fuzz target: tracing and forcing by index, followed by scans.
//
// Each input is a host session against the module: suspendDebug and
// resumeDebug, RegisterDebugVariable with any index and with force bytes of
// any content, ResetDebugVariables, scans (__run, exactly what the scan thread
// runs), GetDebugData and FreeDebugData, retained bits switched on and the
// debugger restarted so that the saves of this input are restored. The scans
// run on the fuzzing thread; the debug semaphores exist as after startPLC.
//
// The first byte picks the variable table. One is the application's own table
// of 112 entries, so forced bytes drive the controller program itself (its
// mode, state word, loop indices, timers). The other is a table of this
// target's own with an entry for each of the 60 type codes (value cells,
// pointer cells and output pointer cells of all 20 types, STRING included,
// whose length byte a force may set to anything up to 255), a second STRING,
// and empty and invalid entries whose cell pointer is null, so that any access
// to them stops the run. Every cell and every location is a heap block of its
// exact size, so a copy beyond a value is caught.
//
// Besides memory safety the target holds the module to what it promises: an
// index beyond the table or an entry without a valid code changes nothing; a
// registration sets the traced (and forced) bit and copies the force bytes; a
// reset clears both bits and nothing else; a snapshot holds exactly the traced
// values in index order (a STRING as its length byte and that many
// characters, the length read as at most 126; the snapshot ends with the last
// value that fits whole in the 320-byte buffer) and carries the tick of its
// scan; FreeDebugData reports whether it freed a busy buffer; a forced output
// pointer cell's location holds the forced value after every scan.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "application/program.h"
#include "debugger/descriptor.h"
#include "fuzz_input.h"
#include "platform/platform.h"
#include "runtime/retain.h"
#include "velmora_plc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using plc::kForced;
using plc::kOutput;
using plc::kRetained;
using plc::kTraced;

// Where the bytes of one table entry are: its flags byte, the value that a
// force sets (the cell's value, or a pointer cell's forced value) and the
// location the variable lives at.
struct EntryView {
    uint32_t code = plc::kEmptyEntry;
    uint8_t *flags = nullptr;
    uint8_t *forced = nullptr;
    uint8_t *location = nullptr;
    uint32_t size() const { return plc::type_size(code); }
    bool valid() const { return code < plc::kEmptyEntry; }
    bool value_cell() const { return code < plc::kPointerCellBase; }
    bool output_cell() const { return code >= plc::kOutputPointerCellBase && code < plc::kEmptyEntry; }
};

// ---- The application's table --------------------------------------------------

std::vector<EntryView> app_views() {
    std::vector<EntryView> v;
    for (const auto &d : dbgvardsc) {
        EntryView e;
        e.code = d.type;
        e.forced = e.location = static_cast<uint8_t *>(d.ptr);
        e.flags = e.forced + plc::type_size(d.type);
        v.push_back(e);
    }
    return v;
}

// ---- The target's own table -----------------------------------------------------

struct SyntheticTable {
    std::vector<dbgvardsc_t> table;
    std::vector<EntryView> views;
    std::vector<std::pair<uint8_t *, size_t>> blocks;         // every byte the table owns
    std::vector<std::pair<void **, void *>> location_fields;  // each pointer cell's location

    template <uint32_t Index>
    void add(uint32_t base) {
        using T = typename plc::ValueType<Index>::type;
        const uint32_t code = base + Index;
        EntryView e;
        e.code = code;
        if (base == plc::kValueCellBase) {
            auto *cell = new plc::Cell<T>();
            blocks.emplace_back(reinterpret_cast<uint8_t *>(cell), sizeof *cell);
            e.forced = e.location = reinterpret_cast<uint8_t *>(&cell->value);
            e.flags = &cell->flags;
            table.push_back({cell, code});
        } else {
            auto *rec = new plc::PointerCell<T>();
            auto *where = new T();
            blocks.emplace_back(reinterpret_cast<uint8_t *>(rec), sizeof *rec);
            blocks.emplace_back(reinterpret_cast<uint8_t *>(where), sizeof *where);
            rec->location = where;
            location_fields.emplace_back(reinterpret_cast<void **>(&rec->location), where);
            e.flags = &rec->flags;
            e.forced = reinterpret_cast<uint8_t *>(&rec->forced);
            e.location = reinterpret_cast<uint8_t *>(where);
            table.push_back({rec, code});
        }
        views.push_back(e);
    }
    template <uint32_t... I>
    void add_all(uint32_t base, std::integer_sequence<uint32_t, I...>) {
        (add<I>(base), ...);
    }
    void add_invalid(uint32_t code) {
        EntryView e;
        e.code = code;
        table.push_back({nullptr, code});
        views.push_back(e);
    }

    SyntheticTable() {
        const auto types = std::make_integer_sequence<uint32_t, 20>{};
        add_all(plc::kValueCellBase, types);
        add_invalid(plc::kEmptyEntry);
        add_all(plc::kPointerCellBase, types);
        add_invalid(61);
        add_all(plc::kOutputPointerCellBase, types);
        add_invalid(0xFFFFFFFFu);
        add<plc::kSTRING>(plc::kValueCellBase);
        add_invalid(plc::kEmptyEntry);
        add_invalid(200);
    }
    void clear() {
        for (auto &[p, n] : blocks) std::memset(p, 0, n);
        for (auto &[field, where] : location_fields) *field = where;
    }
};

// Never destroyed: the cells must stay reachable until the process ends.
SyntheticTable &synthetic() {
    static SyntheticTable *t = new SyntheticTable;
    return *t;
}

// ---- The session model ---------------------------------------------------------

std::vector<EntryView> views;
bool host_holds = false;  // the host holds the debug section (suspendDebug(0))
bool tracing = false;     // __DEBUG
bool busy = false;        // the buffer holds a snapshot not yet given back
bool pending = false;     // a snapshot's wake-up waits in debug_wait_sem
Bytes expected_snapshot;
uint32_t expected_tick = 0;
IEC_TIME fake_now{1000000, 0};

// The store saves whenever its clock says more than a second has passed; each
// look at this clock advances it by 0.6 s, so every other scan with retained
// variables saves.
void fake_clock(IEC_TIME *now) {
    fake_now.tv_nsec += 600000000;
    if (fake_now.tv_nsec >= 1000000000) {
        fake_now.tv_nsec -= 1000000000;
        ++fake_now.tv_sec;
    }
    *now = fake_now;
}

// Everything the table's cells hold, to tell that a call changed nothing.
Bytes cell_state() {
    size_t n = 0;
    for (const auto &e : views)
        if (e.valid()) n += 1 + e.size() * (e.value_cell() ? 1 : 2);
    Bytes out(n);
    uint8_t *p = out.data();
    for (const auto &e : views) {
        if (!e.valid()) continue;
        *p++ = *e.flags;
        std::memcpy(p, e.forced, e.size());
        p += e.size();
        if (e.value_cell()) continue;
        std::memcpy(p, e.location, e.size());
        p += e.size();
    }
    return out;
}

// The value the trace shows for an entry: the cell's value, or for a pointer
// cell its forced value when forced and the location's value otherwise.
const uint8_t *shown_value(const EntryView &e) {
    if (e.value_cell()) return e.forced;
    return (*e.flags & kForced) ? e.forced : e.location;
}

uint32_t string_length(const uint8_t *value) { return value[0] < IEC_STR_LEN ? value[0] : IEC_STR_LEN; }

// The snapshot a scan makes of the table as it is now.
Bytes snapshot_of_table() {
    Bytes out;
    for (const auto &e : views) {
        if (!e.valid() || !(*e.flags & kTraced)) continue;
        const uint8_t *shown = shown_value(e);
        Bytes value;
        if (plc::is_string(e.code)) {
            const uint32_t len = string_length(shown);
            value.push_back(static_cast<uint8_t>(len));
            value.insert(value.end(), shown + 1, shown + 1 + len);
        } else {
            value.assign(shown, shown + e.size());
        }
        if (out.size() + value.size() > PLC_DEBUG_BUFFER_SIZE) break;
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

void check_forced_outputs() {
    for (const auto &e : views) {
        if (!e.output_cell()) continue;
        if ((*e.flags & (kTraced | kForced)) != (kTraced | kForced)) continue;
        const uint32_t n = plc::is_string(e.code) ? string_length(e.forced) + 1 : e.size();
        FUZZ_CHECK(std::memcmp(e.location, e.forced, n) == 0);
    }
}

void scan() {
    const bool snapshot = tracing && !host_holds && !busy;
    __run();
    if (snapshot) {
        busy = true;
        pending = true;
        expected_snapshot = snapshot_of_table();
        expected_tick = __tick;
    }
    check_forced_outputs();
}

void register_variable(fuzz::Input &in) {
    const uint8_t how = in.u8();
    const uint32_t idx = how < 0xF0 ? how % (plc::debugger::table_size + 2) : in.u32();
    const bool with_force = in.u8() & 1;
    const bool in_table = idx < plc::debugger::table_size && views[idx].valid();
    const uint32_t size = in_table ? views[idx].size() : 0;
    // The force bytes live in a block of exactly the entry's size; for an
    // entry that takes no force the block is empty, so any read of it is
    // caught.
    std::unique_ptr<uint8_t[]> force;
    if (with_force) {
        force.reset(new uint8_t[size]);
        const Bytes bytes = in.exact(size);
        if (size) std::memcpy(force.get(), bytes.data(), size);
    }
    if (!in_table) {
        const Bytes before = cell_state();
        RegisterDebugVariable(idx, force.get());
        FUZZ_CHECK(cell_state() == before);
        return;
    }
    RegisterDebugVariable(idx, force.get());
    const EntryView &e = views[idx];
    FUZZ_CHECK((*e.flags & kTraced) != 0);
    if (!with_force) return;
    FUZZ_CHECK((*e.flags & kForced) != 0);
    FUZZ_CHECK(std::memcmp(e.forced, force.get(), size) == 0);
    if (e.output_cell()) FUZZ_CHECK(std::memcmp(e.location, force.get(), size) == 0);
}

void reset_variables() {
    std::vector<uint8_t> flags_before;
    for (const auto &e : views) flags_before.push_back(e.valid() ? *e.flags : 0);
    ResetDebugVariables();
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i].valid()) FUZZ_CHECK(*views[i].flags == (flags_before[i] & ~(kTraced | kForced) & 0xFF));
}

void collect_snapshot() {
    if (!pending) return;  // GetDebugData would wait for a scan that never comes
    uint32_t tick = 0, size = 0;
    void *buffer = nullptr;
    FUZZ_CHECK(GetDebugData(&tick, &size, &buffer) == 0);
    pending = false;
    FUZZ_CHECK(tick == expected_tick);
    FUZZ_CHECK(buffer == debug_buffer);
    FUZZ_CHECK(size == expected_snapshot.size());
    FUZZ_CHECK(size == 0 || std::memcmp(buffer, expected_snapshot.data(), size) == 0);
}

// Retained bits as the application's initialisation with retain TRUE sets
// them, then the debugger's start: the retained size is computed afresh and
// the files this input's scans saved are restored.
void restart_debugger(fuzz::Input &in) {
    const uint8_t which = in.u8();
    for (size_t i = 0; i < views.size(); ++i) {
        const EntryView &e = views[i];
        if (!e.valid()) continue;
        if ((which & 0x80) || i % 7 == which % 7) *e.flags |= kRetained;
    }
    CleanupRetain();
    __init_debug();
    FUZZ_CHECK(!plc::retain::file_is_open());
    busy = false;
    expected_snapshot.clear();
}

void begin_input(bool application) {
    std::remove("retain_buffer_file");
    std::remove("retain_buffer_file.bak");
    if (application) {
        plc::debugger::table = dbgvardsc;
        plc::debugger::table_size = PLC_DEBUG_VARIABLE_COUNT;
        views = app_views();
        PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 0);
        for (const auto &e : views) *e.flags = 0;
    } else {
        SyntheticTable &t = synthetic();
        t.clear();
        plc::debugger::table = t.table.data();
        plc::debugger::table_size = static_cast<uint32_t>(t.table.size());
        views = t.views;
    }
    suspendDebug(1);
    FreeDebugData();
    while (plat::wait(debug_wait_sem, 0) == plat::kWaitOk) {
    }
    host_holds = tracing = busy = pending = false;
    expected_snapshot.clear();
    plc::retain::last_save = {0, 0};
    __init_debug();
}

void end_input() {
    if (host_holds) resumeDebug();
    host_holds = false;
    CleanupRetain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::enter_private_directory("plc-fuzz-debug");
    // The semaphores startPLC creates; the scans run on the fuzzing thread.
    debug_sem = plat::semaphore_create(1, 1);
    debug_wait_sem = plat::semaphore_create(0, 1);
    python_sem = plat::semaphore_create(1, 1);
    python_wait_sem = plat::semaphore_create(0, 1);
    plc::retain::clock = fake_clock;
    __init_py_ext(0, nullptr);
    // The target's table lives as long as the process.
    synthetic();
    views.reserve(synthetic().views.size() + PLC_DEBUG_VARIABLE_COUNT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    begin_input((in.u8() & 1) == 0);
    unsigned ops = 0, scans = 0;
    while (!in.empty() && ops++ < 1024) {
        switch (in.u8() % 9) {
            case 0:
                if (host_holds) break;  // a second suspendDebug(0) would wait for ever
                FUZZ_CHECK(suspendDebug(0) == 0);
                host_holds = tracing = true;
                break;
            case 1:
                if (host_holds) break;
                FUZZ_CHECK(suspendDebug(1) == 0);
                tracing = false;
                break;
            case 2:
                resumeDebug();
                host_holds = false;
                tracing = true;
                break;
            case 3: register_variable(in); break;
            case 4: reset_variables(); break;
            case 5: {
                const unsigned n = 1 + in.u8() % 4;
                for (unsigned i = 0; i < n && scans < 128; ++i, ++scans) scan();
                break;
            }
            case 6: collect_snapshot(); break;
            case 7:
                FUZZ_CHECK(FreeDebugData() == (busy ? 1 : 0));
                busy = false;
                break;
            default: restart_debugger(in); break;
        }
        FUZZ_CHECK(__DEBUG == (tracing ? 1 : 0));
    }
    end_input();
    return 0;
}
