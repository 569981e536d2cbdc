#include "host/opcua/node_calls.h"

namespace host::opcua {

UA_NodeId string_id(const std::string &id) {
    UA_NodeId out;
    UA_NodeId_init(&out);
    out.namespaceIndex = kNs;
    out.identifierType = UA_NODEIDTYPE_STRING;
    out.identifier.string = UA_String_fromChars(id.c_str());
    return out;
}

UA_QualifiedName browse_name(const std::string &name) {
    return UA_QUALIFIEDNAME(kNs, const_cast<char *>(name.c_str()));
}

UA_LocalizedText text(const std::string &s) { return UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>(s.c_str())); }
UA_LocalizedText text(const char *s) { return UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>(s)); }

UA_StatusCode add_object(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                         const std::string &description) {
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = text(name);
    attr.description = text(description);
    return UA_Server_addObjectNode(server, id, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), browse_name(name),
                                   UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attr, nullptr, nullptr);
}

UA_StatusCode add_plain(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                        const void *value, const UA_DataType *type, bool property) {
    UA_VariableAttributes attr = UA_VariableAttributes_default;
    attr.displayName = text(name);
    attr.dataType = type->typeId;
    attr.valueRank = UA_VALUERANK_SCALAR;
    attr.accessLevel = UA_ACCESSLEVELMASK_READ;
    attr.minimumSamplingInterval = 0;
    UA_Variant_setScalar(&attr.value, const_cast<void *>(value), type);
    return UA_Server_addVariableNode(
        server, id, parent, UA_NODEID_NUMERIC(0, property ? UA_NS0ID_HASPROPERTY : UA_NS0ID_HASCOMPONENT),
        browse_name(name), UA_NODEID_NUMERIC(0, property ? UA_NS0ID_PROPERTYTYPE : UA_NS0ID_BASEDATAVARIABLETYPE),
        attr, nullptr, nullptr);
}

std::string failed(const std::string &what, UA_StatusCode rc) {
    return "--opcua-listen: cannot add " + what + " to the address space: " + UA_StatusCode_name(rc);
}

}  // namespace host::opcua
