#include "host/mqtt/iec_metric.h"

#include <charconv>
#include <cstring>

namespace host::mqtt {
namespace {

bool is_integer(DataType t) {
    return t != DataType::Float && t != DataType::Double && t != DataType::Boolean && t != DataType::String;
}

bool is_signed(DataType t) {
    return t == DataType::Int8 || t == DataType::Int16 || t == DataType::Int32 || t == DataType::Int64;
}

std::string number_text(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The metric's number as decimal text, whatever numeric datatype it came as.
std::optional<std::string> as_number(const Metric &m) {
    if (m.datatype == DataType::Float || m.datatype == DataType::Double) return number_text(m.value.real);
    if (m.datatype == DataType::Boolean) return std::string(m.value.flag ? "1" : "0");
    if (is_signed(m.datatype)) return std::to_string(m.as_signed());
    if (is_integer(m.datatype)) return std::to_string(m.value.bits);
    return std::nullopt;
}

}  // namespace

DataType datatype_of(Type type) {
    switch (type) {
        case Type::BOOL: return DataType::Boolean;
        case Type::SINT: return DataType::Int8;
        case Type::INT: return DataType::Int16;
        case Type::DINT: return DataType::Int32;
        case Type::LINT:
        case Type::TIME:
        case Type::DATE:
        case Type::TOD:
        case Type::DT: return DataType::Int64;
        case Type::USINT:
        case Type::BYTE: return DataType::UInt8;
        case Type::UINT:
        case Type::WORD: return DataType::UInt16;
        case Type::UDINT:
        case Type::DWORD: return DataType::UInt32;
        case Type::ULINT:
        case Type::LWORD: return DataType::UInt64;
        case Type::REAL: return DataType::Float;
        case Type::LREAL: return DataType::Double;
        case Type::STRING: return DataType::String;
    }
    return DataType::String;
}

double real_of(Type type, const uint8_t *image) {
    return type == Type::REAL ? static_cast<double>(read_image<float>(image)) : read_image<double>(image);
}

void set_value(Metric &metric, Type type, const uint8_t *image) {
    metric.datatype = datatype_of(type);
    metric.has_datatype = true;
    metric.has_value = true;
    metric.is_null = false;
    MetricValue &v = metric.value;
    switch (type) {
        case Type::BOOL: v.flag = image[0] != 0; break;
        case Type::REAL:
        case Type::LREAL: v.real = real_of(type, image); break;
        case Type::SINT: v.bits = static_cast<uint64_t>(static_cast<int64_t>(read_image<int8_t>(image))); break;
        case Type::INT: v.bits = static_cast<uint64_t>(static_cast<int64_t>(read_image<int16_t>(image))); break;
        case Type::DINT: v.bits = static_cast<uint64_t>(static_cast<int64_t>(read_image<int32_t>(image))); break;
        case Type::TIME: {
            const int64_t ms = int64_t{read_image<int32_t>(image)} * 1000 + read_image<int32_t>(image + 4) / 1000000;
            v.bits = static_cast<uint64_t>(ms);
            break;
        }
        case Type::STRING: {
            const size_t length = std::min<size_t>(image[0], 126);
            v.text.assign(reinterpret_cast<const char *>(image + 1), length);
            break;
        }
        default: v.bits = unsigned_value(type, image); break;
    }
    // The Int types travel as their own width's bits.
    if (metric.datatype == DataType::Int8) v.bits &= 0xFF;
    if (metric.datatype == DataType::Int16) v.bits &= 0xFFFF;
    if (metric.datatype == DataType::Int32) v.bits &= 0xFFFFFFFF;
}

std::optional<std::string> literal_for(Type type, const Metric &metric, std::string &error) {
    if (!metric.has_value) {
        error = "the metric carries no value";
        return std::nullopt;
    }
    if (type == Type::STRING) {
        if (metric.datatype != DataType::String) {
            error = "STRING takes a String metric";
            return std::nullopt;
        }
        std::string out = "'";
        for (char c : metric.value.text) {
            if (c == '$')
                out += "$$";
            else if (c == '\'')
                out += "$'";
            else
                out += c;
        }
        return out + "'";
    }
    if (metric.datatype == DataType::String) {
        error = "a String metric cannot be written to " + std::string(type_name(type));
        return std::nullopt;
    }
    if (type == Type::BOOL && metric.datatype == DataType::Boolean) return std::string(metric.value.flag ? "TRUE" : "FALSE");
    auto number = as_number(metric);
    if (!number) {
        error = "the metric's datatype is not one a variable takes";
        return std::nullopt;
    }
    if (type == Type::TIME) {
        if (!is_integer(metric.datatype)) {
            error = "TIME takes whole milliseconds";
            return std::nullopt;
        }
        return "T#" + *number + "ms";
    }
    return number;
}

}  // namespace host::mqtt
