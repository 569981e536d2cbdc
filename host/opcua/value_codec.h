// The controller's values in OPC UA terms: which built-in type each IEC type
// is shown as, the byte image of a snapshot as a Variant, and a Variant that
// a client writes turned back into the IEC literal that every other writer of
// the tool hands to parse_value, so that a write from OPC UA is checked
// exactly as one from the page, the command line or a scenario.
#pragma once

#include <open62541.h>

#include <optional>
#include <string>

#include "host/module/iec_literal.h"

namespace host::opcua {

// The built-in type a variable of this IEC type has in the address space.
// TIME is a Duration in milliseconds; DATE, TOD and DT, whose images are the
// module's own 64-bit counts, are shown as those counts (Int64).
const UA_DataType *data_type(Type type);

// Writes the value of a snapshot image (as snapshot_size() reads it) into
// out, which must be empty. Returns false when memory ran out.
bool set_scalar(Type type, const uint8_t *image, UA_Variant &out);

// The IEC literal of one value a client wrote (a scalar of the node's type,
// or of a type open62541 already adjusted to it), or nothing with a reason
// when it has no literal at all (a NaN, an infinity, a non-scalar).
std::optional<std::string> literal_of(Type type, const UA_DataType *given, const void *data, std::string &error);

}  // namespace host::opcua
