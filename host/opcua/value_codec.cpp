#include "host/opcua/value_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace host::opcua {
namespace {

template <typename T>
bool set(UA_Variant &out, T value, int type_index) {
    return UA_Variant_setScalarCopy(&out, &value, &UA_TYPES[type_index]) == UA_STATUSCODE_GOOD;
}

// The shortest text that reads back as the same number, without an exponent,
// which a TIME literal does not take.
template <typename T>
std::string number_text(T value, bool fixed) {
    char buf[400];
    const auto r = fixed ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// An IEC string literal of the bytes: quotes and dollar signs escaped, and
// every byte outside printable ASCII written as $hh, which is how
// format_value writes them and parse_value reads them.
std::string string_literal(const UA_String &s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (size_t i = 0; i < s.length; ++i) {
        const unsigned char c = s.data[i];
        if (c == '$')
            out += "$$";
        else if (c == '\'')
            out += "$'";
        else if (c < 0x20 || c >= 0x7F)
            out += {'$', kHex[c >> 4], kHex[c & 15]};
        else
            out += static_cast<char>(c);
    }
    return out + "'";
}

}  // namespace

const UA_DataType *data_type(Type type) {
    switch (type) {
        case Type::BOOL: return &UA_TYPES[UA_TYPES_BOOLEAN];
        case Type::SINT: return &UA_TYPES[UA_TYPES_SBYTE];
        case Type::INT: return &UA_TYPES[UA_TYPES_INT16];
        case Type::DINT: return &UA_TYPES[UA_TYPES_INT32];
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT: return &UA_TYPES[UA_TYPES_INT64];
        case Type::USINT:
        case Type::BYTE: return &UA_TYPES[UA_TYPES_BYTE];
        case Type::UINT:
        case Type::WORD: return &UA_TYPES[UA_TYPES_UINT16];
        case Type::UDINT:
        case Type::DWORD: return &UA_TYPES[UA_TYPES_UINT32];
        case Type::ULINT:
        case Type::LWORD: return &UA_TYPES[UA_TYPES_UINT64];
        case Type::REAL: return &UA_TYPES[UA_TYPES_FLOAT];
        case Type::LREAL: return &UA_TYPES[UA_TYPES_DOUBLE];
        case Type::TIME: return &UA_TYPES[UA_TYPES_DURATION];
        case Type::STRING: return &UA_TYPES[UA_TYPES_STRING];
    }
    return &UA_TYPES[UA_TYPES_BYTESTRING];
}

bool set_scalar(Type type, const uint8_t *image, UA_Variant &out) {
    switch (type) {
        case Type::BOOL: return set<UA_Boolean>(out, image[0] != 0, UA_TYPES_BOOLEAN);
        case Type::SINT: return set(out, read_image<int8_t>(image), UA_TYPES_SBYTE);
        case Type::INT: return set(out, read_image<int16_t>(image), UA_TYPES_INT16);
        case Type::DINT: return set(out, read_image<int32_t>(image), UA_TYPES_INT32);
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT:
            return set(out, read_image<int64_t>(image), UA_TYPES_INT64);
        case Type::USINT:
        case Type::BYTE: return set(out, read_image<uint8_t>(image), UA_TYPES_BYTE);
        case Type::UINT:
        case Type::WORD: return set(out, read_image<uint16_t>(image), UA_TYPES_UINT16);
        case Type::UDINT:
        case Type::DWORD: return set(out, read_image<uint32_t>(image), UA_TYPES_UINT32);
        case Type::ULINT:
        case Type::LWORD: return set(out, read_image<uint64_t>(image), UA_TYPES_UINT64);
        case Type::REAL: return set(out, read_image<float>(image), UA_TYPES_FLOAT);
        case Type::LREAL: return set(out, read_image<double>(image), UA_TYPES_DOUBLE);
        case Type::TIME: {
            // Seconds and nanoseconds, both with the sign of the whole.
            const double ms = static_cast<double>(read_image<int32_t>(image)) * 1e3 +
                              static_cast<double>(read_image<int32_t>(image + 4)) / 1e6;
            return set<UA_Duration>(out, ms, UA_TYPES_DURATION);
        }
        case Type::STRING: {
            UA_String s;
            s.length = image[0];
            s.data = const_cast<UA_Byte *>(image + 1);
            return UA_Variant_setScalarCopy(&out, &s, &UA_TYPES[UA_TYPES_STRING]) == UA_STATUSCODE_GOOD;
        }
    }
    return false;
}

std::optional<std::string> literal_of(Type type, const UA_DataType *given, const void *data, std::string &error) {
    if (given != data_type(type) &&
        !(type == Type::TIME && given == &UA_TYPES[UA_TYPES_DOUBLE])) {
        error = std::string("a ") + type_name(type) + " takes a " + data_type(type)->typeName;
        return std::nullopt;
    }
    switch (type) {
        case Type::BOOL: return *static_cast<const UA_Boolean *>(data) ? "TRUE" : "FALSE";
        case Type::SINT: return std::to_string(*static_cast<const UA_SByte *>(data));
        case Type::INT: return std::to_string(*static_cast<const UA_Int16 *>(data));
        case Type::DINT: return std::to_string(*static_cast<const UA_Int32 *>(data));
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT:
            return std::to_string(*static_cast<const UA_Int64 *>(data));
        case Type::USINT:
        case Type::BYTE: return std::to_string(*static_cast<const UA_Byte *>(data));
        case Type::UINT:
        case Type::WORD: return std::to_string(*static_cast<const UA_UInt16 *>(data));
        case Type::UDINT:
        case Type::DWORD: return std::to_string(*static_cast<const UA_UInt32 *>(data));
        case Type::ULINT:
        case Type::LWORD: return std::to_string(*static_cast<const UA_UInt64 *>(data));
        case Type::REAL:
        case Type::LREAL: {
            const double v = type == Type::REAL ? *static_cast<const UA_Float *>(data)
                                                : *static_cast<const UA_Double *>(data);
            if (!std::isfinite(v)) {
                error = "not a finite number";
                return std::nullopt;
            }
            return type == Type::REAL ? number_text(*static_cast<const UA_Float *>(data), false)
                                      : number_text(v, false);
        }
        case Type::TIME: {
            const double ms = *static_cast<const UA_Double *>(data);
            if (!std::isfinite(ms)) {
                error = "not a finite duration";
                return std::nullopt;
            }
            return "T#" + number_text(ms, true) + "ms";
        }
        case Type::STRING: return string_literal(*static_cast<const UA_String *>(data));
    }
    error = "this type cannot be written";
    return std::nullopt;
}

}  // namespace host::opcua
