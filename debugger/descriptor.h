// The variable descriptor table: type codes, their sizes, and the table that
// the application defines and every debugger pass walks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora_plc.h"

namespace plc {

// Elementary type index (0 to 19) within each access kind.
enum TypeIndex : uint32_t {
    kREAL = 0, kLREAL, kSINT, kINT, kDINT, kLINT, kUSINT, kUINT, kUDINT, kULINT,
    kTIME, kBYTE, kWORD, kDWORD, kLWORD, kBOOL, kSTRING, kDATE, kTOD, kDT,
};

// Access-kind bases: value cell, pointer cell, output pointer cell.
inline constexpr uint32_t kValueCellBase = 0;
inline constexpr uint32_t kPointerCellBase = 20;
inline constexpr uint32_t kOutputPointerCellBase = 40;
// Marks an empty entry that every walk skips.
inline constexpr uint32_t kEmptyEntry = 60;

inline constexpr uint32_t kTypeSizes[20] = {4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 8, 1, 2, 4, 8, 1, 127, 8, 8, 8};

// Size of a type code's value in bytes; 0 for any code above 59.
constexpr uint32_t type_size(uint32_t code) { return code < 60 ? kTypeSizes[code % 20] : 0; }
constexpr bool is_string(uint32_t code) { return code < 60 && code % 20 == kSTRING; }

}  // namespace plc

// The application's table of all debuggable variables, in index order. It is
// defined by the application and private to the module.
extern "C" const dbgvardsc_t dbgvardsc[PLC_DEBUG_VARIABLE_COUNT];
