// IEC elementary types as the host sees them: their names, sizes, and the
// conversion between text and the byte images that cross the module's
// interface (snapshots and force values, little-endian in-memory bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_plc.h"

namespace host {

// In the order of the module's type indexes, so that a value's type index is
// static_cast<int>(type).
enum class Type {
#define PLC_HOST_TYPE(name, size) name,
    PLC_ELEMENTARY_TYPES(PLC_HOST_TYPE)
#undef PLC_HOST_TYPE
};

using Bytes = std::vector<uint8_t>;

// The value a byte image holds, read as the C type of its in-memory form
// (the image holds at least sizeof(T) bytes): what every codec of the tool
// (literals, OPC UA, MQTT) decodes a snapshot's value with.
template <class T>
T read_image(const uint8_t *data) {
    T v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

std::optional<Type> type_from_name(std::string_view name);
const char *type_name(Type type);

// Full size of a value in bytes (STRING: its length byte and 126 characters).
size_t type_size(Type type);

// Size the value takes in a trace snapshot, which holds a STRING as its
// length byte plus that many characters. Needs at least one byte for a STRING.
size_t snapshot_size(Type type, const uint8_t *data);

// The value as an unsigned number: its bytes, zero-extended (the low 64 bits
// of a longer image). Meant for BOOL, the integers and the bit strings, whose
// images are the host's own little-endian in-memory form.
uint64_t unsigned_value(Type type, const uint8_t *data);

// Text to byte image. Returns the full-size image, or an empty optional and a
// message that says why the text does not fit the type.
std::optional<Bytes> parse_value(Type type, std::string_view text, std::string &error);

// Byte image (as held in a snapshot) to text, in the notation parse_value reads.
std::string format_value(Type type, const uint8_t *data);

// A duration such as "2s", "500ms", "1.5" (seconds) or "T#1m30s", in whole
// nanoseconds: every time of a run is an integer, so that a simulated run is
// the same on every machine.
std::optional<int64_t> parse_duration(std::string_view text, std::string &error);

bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace host
