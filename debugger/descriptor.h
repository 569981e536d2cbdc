// The variable descriptor table: type codes, their sizes, and the table that
// the application defines and every debugger pass walks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"
#include "velmora_plc.h"

namespace plc {

// Elementary type index (0 to 19) within each access kind.
enum TypeIndex : uint32_t {
#define PLC_TYPE_INDEX(name, size) k##name,
    PLC_ELEMENTARY_TYPES(PLC_TYPE_INDEX)
#undef PLC_TYPE_INDEX
};

// Access-kind bases: value cell, pointer cell, output pointer cell.
inline constexpr uint32_t kValueCellBase = PLC_VALUE_CELL_BASE;
inline constexpr uint32_t kPointerCellBase = PLC_POINTER_CELL_BASE;
inline constexpr uint32_t kOutputPointerCellBase = PLC_OUTPUT_POINTER_CELL_BASE;
// Marks an empty entry that every walk skips.
inline constexpr uint32_t kEmptyEntry = PLC_EMPTY_ENTRY;

inline constexpr uint32_t kTypeSizes[PLC_ELEMENTARY_TYPE_COUNT] = {
#define PLC_TYPE_SIZE(name, size) size,
    PLC_ELEMENTARY_TYPES(PLC_TYPE_SIZE)
#undef PLC_TYPE_SIZE
};
static_assert(kDT + 1 == PLC_ELEMENTARY_TYPE_COUNT, "the type list and its count agree");

// Size of a type code's value in bytes; 0 for any code above 59.
constexpr uint32_t type_size(uint32_t code) {
    return code < kEmptyEntry ? kTypeSizes[code % PLC_ELEMENTARY_TYPE_COUNT] : 0;
}
constexpr bool is_string(uint32_t code) { return code < kEmptyEntry && code % PLC_ELEMENTARY_TYPE_COUNT == kSTRING; }

// The largest length a STRING value can hold; a length byte above it (which a
// host can force) is read as this length, so no copy leaves the value.
inline constexpr uint8_t kStringMaxLength = IEC_STR_LEN;

// DATE, TIME_OF_DAY and DATE_AND_TIME share the time value's form: seconds,
// then nanoseconds, 8 bytes in all.
using IEC_DATE = IEC_TIME;
using IEC_TOD = IEC_TIME;
using IEC_DT = IEC_TIME;

// The record behind a pointer cell and an output pointer cell: where the
// variable lives, its own flags byte, and the value a force gives it. The
// forced value sits where the record's natural layout puts it for the type,
// which differs between 32-bit and 64-bit builds and between types.
template <class T>
struct PointerCell {
    T *location;
    uint8_t flags;
    T forced;
};

// The C++ type of each elementary type index.
template <uint32_t Index> struct ValueType;
template <> struct ValueType<kREAL> { using type = IEC_REAL; };
template <> struct ValueType<kLREAL> { using type = IEC_LREAL; };
template <> struct ValueType<kSINT> { using type = IEC_SINT; };
template <> struct ValueType<kINT> { using type = IEC_INT; };
template <> struct ValueType<kDINT> { using type = IEC_DINT; };
template <> struct ValueType<kLINT> { using type = IEC_LINT; };
template <> struct ValueType<kUSINT> { using type = IEC_USINT; };
template <> struct ValueType<kUINT> { using type = IEC_UINT; };
template <> struct ValueType<kUDINT> { using type = IEC_UDINT; };
template <> struct ValueType<kULINT> { using type = IEC_ULINT; };
template <> struct ValueType<kTIME> { using type = IEC_TIME; };
template <> struct ValueType<kBYTE> { using type = IEC_BYTE; };
template <> struct ValueType<kWORD> { using type = IEC_WORD; };
template <> struct ValueType<kDWORD> { using type = IEC_DWORD; };
template <> struct ValueType<kLWORD> { using type = IEC_LWORD; };
template <> struct ValueType<kBOOL> { using type = IEC_BOOL; };
template <> struct ValueType<kSTRING> { using type = IEC_STRING; };
template <> struct ValueType<kDATE> { using type = IEC_DATE; };
template <> struct ValueType<kTOD> { using type = IEC_TOD; };
template <> struct ValueType<kDT> { using type = IEC_DT; };

namespace debugger {

// The table every walk covers. It is the application's dbgvardsc; a test that
// links the module's objects statically points it at a table of its own.
extern const dbgvardsc_t *table;
extern uint32_t table_size;

// Offset of the forced value within the pointer-cell record of a type code's
// type (any access kind); 0 for a code above 59.
size_t forced_value_offset(uint32_t code);

}  // namespace debugger
}  // namespace plc

// The application's table of all debuggable variables, in index order. It is
// defined by the application and private to the module.
extern "C" const dbgvardsc_t dbgvardsc[PLC_DEBUG_VARIABLE_COUNT];
