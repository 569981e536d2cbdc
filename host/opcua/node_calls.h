// The calls of open62541 that the server's parts make its nodes with: node
// ids and names in the server's namespace, objects and plain read-only
// variables, and a value written with the scan's time stamp.
#pragma once

#include <open62541.h>

#include <string>

namespace host::opcua {

inline constexpr UA_UInt16 kNs = 1;

// The controller object, parent of everything the server adds.
inline const UA_NodeId kController = UA_NODEID_STRING(kNs, const_cast<char *>("#Controller"));

// An id in the server's namespace; the caller clears it.
UA_NodeId string_id(const std::string &id);
// Point into the text given, which must outlive the attributes they are put in.
UA_QualifiedName browse_name(const std::string &name);
UA_LocalizedText text(const std::string &s);
UA_LocalizedText text(const char *s);

UA_StatusCode add_object(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                         const std::string &description);
// A read-only variable that the server's thread writes, with a first value.
UA_StatusCode add_plain(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                        const void *value, const UA_DataType *type, bool property = false);
// "--opcua-listen: cannot add WHAT to the address space: STATUS".
std::string failed(const std::string &what, UA_StatusCode rc);

template <typename T>
void write_plain(UA_Server *server, const UA_NodeId &id, const T &value, const UA_DataType *type, UA_DateTime when) {
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_Variant_setScalar(&dv.value, const_cast<T *>(&value), type);
    dv.hasValue = true;
    dv.hasSourceTimestamp = true;
    dv.sourceTimestamp = when;
    UA_Server_writeDataValue(server, id, dv);
}

}  // namespace host::opcua
