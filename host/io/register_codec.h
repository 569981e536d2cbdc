// A bound variable's value as Modbus data: one bit for a BOOL, one or more
// 16-bit registers for a number, in the binding's word order. Values are the
// module's little-endian byte images.
#pragma once

#include <cstdint>

#include "host/io/io_map.h"

namespace host::io {

// Writes binding.count registers.
void value_to_registers(const Binding &binding, const Bytes &value, uint16_t *registers);
// Reads binding.count registers. A value narrower than a register takes the
// register's low byte.
Bytes registers_to_value(const Binding &binding, const uint16_t *registers);

inline uint8_t value_to_bit(const Bytes &value) { return !value.empty() && value[0] != 0 ? 1 : 0; }
inline Bytes bit_to_value(uint8_t bit) { return Bytes{static_cast<uint8_t>(bit ? 1 : 0)}; }

}  // namespace host::io
