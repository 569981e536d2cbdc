// The controller's variables as Sparkplug B metrics: the datatype of each IEC
// type, a snapshot image as a metric value, and a written metric value as
// the IEC literal that every other writer's values go through.
//
//   BOOL Boolean; SINT, INT, DINT, LINT Int8 to Int64; USINT, UINT, UDINT,
//   ULINT and BYTE, WORD, DWORD, LWORD UInt8 to UInt64; REAL Float; LREAL
//   Double; STRING String; TIME Int64 milliseconds; DATE, TOD and DT Int64,
//   the module's own 64-bit image.
#pragma once

#include <optional>
#include <string>

#include "host/module/iec_literal.h"
#include "host/mqtt/sparkplug.h"

namespace host::mqtt {

DataType datatype_of(Type type);

// Sets the metric's datatype and value from a snapshot image.
void set_value(Metric &metric, Type type, const uint8_t *image);

// The IEC literal that a written metric's value stands for in a variable of
// this type, for parse_value to check; none, with a message, when the value
// has no such literal (a text for a number, say).
std::optional<std::string> literal_for(Type type, const Metric &metric, std::string &error);

// For a REAL or LREAL image, its value.
double real_of(Type type, const uint8_t *image);

}  // namespace host::mqtt
