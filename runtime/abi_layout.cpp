// Pins the size and layout of the records that cross the module's C interface,
// so that a change of compiler, target or packing cannot silently move a field
// a host relies on. The checks hold for both 32-bit and 64-bit builds.
#include <cstddef>

#include "runtime/cell.h"

static_assert(sizeof(IEC_TIME) == 8 && alignof(IEC_TIME) == 4);
static_assert(offsetof(IEC_TIME, tv_sec) == 0 && offsetof(IEC_TIME, tv_nsec) == 4);
static_assert(sizeof(IEC_STRING) == 127 && alignof(IEC_STRING) == 1);
static_assert(offsetof(IEC_STRING, len) == 0 && offsetof(IEC_STRING, body) == 1);
static_assert(sizeof(IEC_BOOL) == 1 && sizeof(IEC_REAL) == 4 && sizeof(IEC_LREAL) == 8);

static_assert(offsetof(dbgvardsc_t, ptr) == 0);
static_assert(offsetof(dbgvardsc_t, type) == sizeof(void *));
static_assert(sizeof(dbgvardsc_t) == 2 * sizeof(void *));

static_assert(offsetof(retain_info_t, retain_size) == 0);
static_assert(offsetof(retain_info_t, hash_size) == 4);
static_assert(offsetof(retain_info_t, hash) == 8);
static_assert(offsetof(retain_info_t, header_offset) == 8 + sizeof(void *));
static_assert(offsetof(retain_info_t, header_crc) == 12 + sizeof(void *));
static_assert(sizeof(retain_info_t) == (sizeof(void *) == 4 ? 20 : 24));

static_assert(sizeof(plc_critical_section_t) == (sizeof(void *) == 4 ? 24 : 40));
static_assert(sizeof(plc_handle_t) == sizeof(void *));

// A value cell is its value with the flags byte right after the value's last
// byte; the cell itself is padded to the value's alignment.
static_assert(offsetof(plc::Cell<IEC_BOOL>, flags) == 1 && sizeof(plc::Cell<IEC_BOOL>) == 2);
static_assert(offsetof(plc::Cell<IEC_INT>, flags) == 2 && sizeof(plc::Cell<IEC_INT>) == 4);
static_assert(offsetof(plc::Cell<IEC_DWORD>, flags) == 4 && sizeof(plc::Cell<IEC_DWORD>) == 8);
static_assert(offsetof(plc::Cell<IEC_REAL>, flags) == 4 && sizeof(plc::Cell<IEC_REAL>) == 8);
static_assert(offsetof(plc::Cell<IEC_TIME>, flags) == 8 && sizeof(plc::Cell<IEC_TIME>) == 12);
static_assert(offsetof(plc::Cell<IEC_STRING>, flags) == 127 && sizeof(plc::Cell<IEC_STRING>) == 128);
