// Conversion between byte images and Modbus registers.
#include "host/io/register_codec.h"

namespace host::io {

namespace {

// The register that holds word n of the value (word 0 is the least significant).
size_t slot(const Binding &b, size_t word) {
    return b.word_order == WordOrder::LowFirst ? word : b.count - 1 - word;
}

}  // namespace

void value_to_registers(const Binding &b, const Bytes &value, uint16_t *registers) {
    const size_t size = b.variable ? type_size(b.variable->type) : 2;
    for (size_t word = 0; word < b.count; ++word) {
        uint16_t r = 0;
        if (size == 1) {
            // A signed byte keeps its sign in the register, as a client reading
            // an INT-sized register expects.
            const uint8_t byte = value.empty() ? 0 : value[0];
            r = b.variable && b.variable->type == Type::SINT ? static_cast<uint16_t>(static_cast<int8_t>(byte))
                                                             : byte;
        } else {
            const size_t lo = 2 * word;
            if (lo < value.size()) r = value[lo];
            if (lo + 1 < value.size()) r = static_cast<uint16_t>(r | value[lo + 1] << 8);
        }
        registers[slot(b, word)] = r;
    }
}

Bytes registers_to_value(const Binding &b, const uint16_t *registers) {
    const size_t size = b.variable ? type_size(b.variable->type) : 2;
    Bytes value(size, 0);
    for (size_t word = 0; word < b.count; ++word) {
        const uint16_t r = registers[slot(b, word)];
        const size_t lo = 2 * word;
        if (lo < size) value[lo] = static_cast<uint8_t>(r & 0xFF);
        if (lo + 1 < size) value[lo + 1] = static_cast<uint8_t>(r >> 8);
    }
    return value;
}

}  // namespace host::io
