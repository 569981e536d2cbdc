// The cost of one retain save as the scan pays it, with the file and the
// directory brought to the disk (as the store saves) and without (the sync
// calls replaced by nothing), for a small and a large retained set.
//
// Each iteration is one scan's publication that saves: the rename of the
// previous save to the backup, the new file written through the store's
// buffer, and, when durable, the syncs. The files live in a fresh directory
// under the working directory, so run it from the disk the module will use
// (/tmp may be a memory file system, where a sync costs nothing).
//
// "calls" is the number of file calls per save, "writes" the write calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debugger/descriptor.h"
#include "platform/platform.h"
#include "runtime/cell.h"
#include "runtime/retain.h"
#include "runtime/retain_files.h"
#include "velmora_plc.h"

namespace {

IEC_TIME fake_now{1000, 0};
void fake_clock(IEC_TIME *now) { *now = fake_now; }

long calls = 0;
long writes = 0;
bool durable = true;

plat::file counted_open(const char *n, plat::file_mode m) {
    ++calls;
    return plat::file_open(n, m);
}
int32_t counted_read(plat::file f, uint32_t o, void *d, uint32_t n) {
    ++calls;
    return plat::file_read(f, o, d, n);
}
int32_t counted_write(plat::file f, const void *d, uint32_t n) {
    ++calls;
    ++writes;
    return plat::file_write(f, d, n);
}
bool counted_sync(plat::file f) {
    ++calls;
    return !durable || plat::file_sync(f);
}
bool counted_close(plat::file f) {
    ++calls;
    return plat::file_close(f);
}
bool counted_rename(const char *a, const char *b) {
    ++calls;
    return plat::file_rename(a, b);
}
bool counted_sync_directory(const char *n) {
    ++calls;
    return !durable || plat::directory_sync(n);
}
constexpr plc::retain::FileCalls kCounted = {counted_open, counted_read, counted_write, counted_sync,
                                             counted_close, counted_rename, counted_sync_directory};

// A retained set: `strings` STRINGs and `words` DINTs.
struct RetainedSet {
    std::vector<plc::Cell<IEC_STRING>> texts;
    std::vector<plc::Cell<IEC_DINT>> numbers;
    std::vector<dbgvardsc_t> table;

    RetainedSet(size_t strings, size_t words) : texts(strings), numbers(words) {
        for (auto &c : texts) {
            plc::init(c, plc::empty_string(), true);
            table.push_back({&c, plc::kSTRING});
        }
        for (auto &c : numbers) {
            plc::init(c, IEC_DINT{42}, true);
            table.push_back({&c, plc::kDINT});
        }
    }
};

void BM_Save(benchmark::State &state) {
    durable = state.range(0) != 0;
    RetainedSet set(static_cast<size_t>(state.range(1)), static_cast<size_t>(state.range(2)));

    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path dir = previous / ("bench-retain-" + std::to_string(fs::hash_value(previous) % 100000));
    fs::create_directories(dir);
    fs::current_path(dir);

    plc::debugger::table = set.table.data();
    plc::debugger::table_size = static_cast<uint32_t>(set.table.size());
    plc::retain::clock = fake_clock;
    plc::retain::files = kCounted;
    debug_sem = plat::semaphore_create(1, 1);
    debug_wait_sem = plat::semaphore_create(0, 1);
    __init_debug();

    calls = writes = 0;
    for (auto _ : state) {
        fake_now.tv_sec += 2;
        __publish_debug();
    }
    const double saves = static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(calls) / saves;
    state.counters["writes"] = static_cast<double>(writes) / saves;
    state.counters["bytes"] = static_cast<double>(retain_info.retain_size + retain_info.header_offset + 4);
    state.SetLabel(durable ? "synced" : "not synced");

    CleanupRetain();
    plat::close(debug_sem);
    plat::close(debug_wait_sem);
    plc::retain::files = plc::retain::kPlatformFiles;
    plc::retain::clock = PLC_GetTime;
    fs::current_path(previous);
    fs::remove_all(dir);
}

// {durable, STRINGs, DINTs}: 10 values of 4 bytes; 114 values, 7.7 kB.
BENCHMARK(BM_Save)
    ->ArgNames({"durable", "strings", "dints"})
    ->Args({1, 0, 10})
    ->Args({0, 0, 10})
    ->Args({1, 60, 54})
    ->Args({0, 60, 54})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
