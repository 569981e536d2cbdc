// The controller's address space: one object for the controller with every
// variable of the manifest (function block instances as objects of their
// members, arrays as one node), a Forced property per variable, the scan's
// diagnostics, the devices' folder and the Release methods; and what a
// client's read, write and call of them do.
#include "host/opcua/node_calls.h"
#include "host/opcua/server_impl.h"
#include "host/opcua/value_codec.h"

namespace host::opcua {
namespace {

// The data source of every controller variable: reads give the value of the
// newest scan applied; writes from clients force (the server's own writes,
// which only trigger the monitored items, change nothing here).
UA_StatusCode read_value(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *context,
                         UA_Boolean with_source_time, const UA_NumericRange *range, UA_DataValue *out) {
    const NodeState &node = *static_cast<const NodeState *>(context);
    const UA_DataValue &v = node.value;
    if (!node.has_value && impl_of(server).building) {
        // The library checks a new node's value against its type: a zero
        // of the type, which no client ever sees.
        const UA_DataType *type = data_type(node.model->type);
        if (node.model->is_array)
            UA_Variant_setArray(&out->value, UA_Array_new(node.images.size(), type), node.images.size(), type);
        else
            UA_Variant_setScalar(&out->value, UA_new(type), type);
        out->hasValue = true;
        return UA_STATUSCODE_GOOD;
    }
    if (!node.has_value) {
        out->hasStatus = true;
        out->status = UA_STATUSCODE_BADWAITINGFORINITIALDATA;
        return UA_STATUSCODE_GOOD;
    }
    const UA_StatusCode rc = range ? UA_Variant_copyRange(&v.value, &out->value, *range)
                                   : UA_Variant_copy(&v.value, &out->value);
    if (rc != UA_STATUSCODE_GOOD) return rc;
    out->hasValue = true;
    out->hasStatus = v.status != UA_STATUSCODE_GOOD;
    out->status = v.status;
    if (with_source_time) {
        out->hasSourceTimestamp = true;
        out->sourceTimestamp = v.sourceTimestamp;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode write_value(UA_Server *server, const UA_NodeId *, void *session_context, const UA_NodeId *,
                          void *context, const UA_NumericRange *range, const UA_DataValue *value) {
    Server::Impl &impl = impl_of(server);
    if (impl.applying) return UA_STATUSCODE_GOOD;
    return impl.client_write(*static_cast<NodeState *>(context), session_context, range, *value);
}

UA_StatusCode call_release(UA_Server *server, const UA_NodeId *, void *session_context, const UA_NodeId *, void *,
                           const UA_NodeId *, void *, size_t input_size, const UA_Variant *input, size_t output_size,
                           UA_Variant *output) {
    Server::Impl &impl = impl_of(server);
    if (!impl.may_write(session_context)) return UA_STATUSCODE_BADUSERACCESSDENIED;
    if (input_size != 1 || !UA_Variant_hasScalarType(&input[0], &UA_TYPES[UA_TYPES_STRING]))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const auto *s = static_cast<const UA_String *>(input[0].data);
    const std::string name(reinterpret_cast<const char *>(s->data), s->length);
    std::vector<uint32_t> indexes;
    if (const Variable *v = impl.manifest.find(name)) indexes.push_back(v->index);
    for (const NodeState &node : impl.nodes)
        if (indexes.empty() && node.model->is_array && equal_ignoring_case(node.model->id, name))
            indexes = node.model->indexes;
    if (indexes.empty()) return UA_STATUSCODE_BADNOMATCH;
    UA_Boolean was_forced = false;
    for (uint32_t index : indexes) was_forced = was_forced || impl.runner->session().is_forced(index);
    impl.runner->session().release(indexes);
    if (output_size >= 1) UA_Variant_setScalarCopy(&output[0], &was_forced, &UA_TYPES[UA_TYPES_BOOLEAN]);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode call_release_all(UA_Server *server, const UA_NodeId *, void *session_context, const UA_NodeId *,
                               void *, const UA_NodeId *, void *, size_t, const UA_Variant *, size_t, UA_Variant *) {
    Server::Impl &impl = impl_of(server);
    if (!impl.may_write(session_context)) return UA_STATUSCODE_BADUSERACCESSDENIED;
    impl.runner->session().release_all();
    return UA_STATUSCODE_GOOD;
}

}  // namespace

bool Server::Impl::add_nodes(std::string &error) {
    building = true;
    const bool ok = add_all_nodes(error);
    building = false;
    return ok;
}

bool Server::Impl::add_all_nodes(std::string &error) {
    UA_StatusCode rc = add_object(server, kController, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "Controller",
                                  "The controller's variables, as the module's manifest lists them");
    // The controller sits in the Objects folder by an Organizes reference.
    if (rc == UA_STATUSCODE_GOOD) {
        UA_Server_deleteReference(server, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), true,
                                  UA_EXPANDEDNODEID_STRING(kNs, const_cast<char *>("#Controller")), true);
        rc = UA_Server_addReference(server, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                    UA_EXPANDEDNODEID_STRING(kNs, const_cast<char *>("#Controller")), true);
    }
    if (rc != UA_STATUSCODE_GOOD) {
        error = failed("the controller object", rc);
        return false;
    }

    for (const ModelObject &o : model.objects) {
        UA_NodeId id = string_id(o.id);
        UA_NodeId parent = o.parent.empty() ? kController : string_id(o.parent);
        rc = add_object(server, id, parent, o.browse, "The function block instance " + o.id);
        UA_NodeId_clear(&id);
        if (!o.parent.empty()) UA_NodeId_clear(&parent);
        if (rc != UA_STATUSCODE_GOOD) {
            error = failed("the object " + o.id, rc);
            return false;
        }
    }

    uint32_t max_index = 0;
    for (const Variable &v : manifest.variables()) max_index = std::max(max_index, v.index);
    by_index.assign(max_index + 1, {nullptr, 0});
    nodes.resize(model.variables.size());
    const UA_Byte access = settings.writable ? UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE
                                             : UA_ACCESSLEVELMASK_READ;
    for (size_t n = 0; n < model.variables.size(); ++n) {
        const ModelVariable &mv = model.variables[n];
        NodeState &node = nodes[n];
        node.model = &mv;
        node.id = string_id(mv.id);
        node.forced_id = string_id(mv.id + "#Forced");
        node.images.assign(mv.indexes.size(), Bytes());
        UA_DataValue_init(&node.value);
        for (size_t e = 0; e < mv.indexes.size(); ++e) by_index[mv.indexes[e]] = {&node, e};

        UA_VariableAttributes attr = UA_VariableAttributes_default;
        attr.displayName = text(mv.browse);
        const std::string description = std::string(type_name(mv.type)) + (mv.is_array ? " array " : " ") + mv.id;
        attr.description = text(description);
        attr.dataType = data_type(mv.type)->typeId;
        UA_UInt32 dimension = static_cast<UA_UInt32>(mv.indexes.size());
        if (mv.is_array) {
            attr.valueRank = UA_VALUERANK_ONE_DIMENSION;
            attr.arrayDimensionsSize = 1;
            attr.arrayDimensions = &dimension;
        } else {
            attr.valueRank = UA_VALUERANK_SCALAR;
        }
        attr.accessLevel = access;
        attr.userAccessLevel = access;
        // Every change is pushed as the scan that made it is applied.
        attr.minimumSamplingInterval = 0;
        UA_DataSource source{read_value, write_value};
        UA_NodeId parent = mv.parent.empty() ? kController : string_id(mv.parent);
        rc = UA_Server_addDataSourceVariableNode(server, node.id, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                                 browse_name(mv.browse),
                                                 UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, source,
                                                 &node, nullptr);
        if (!mv.parent.empty()) UA_NodeId_clear(&parent);
        if (rc == UA_STATUSCODE_GOOD) {
            const UA_Boolean no = false;
            rc = add_plain(server, node.forced_id, node.id, "Forced", &no, &UA_TYPES[UA_TYPES_BOOLEAN], true);
        }
        if (rc != UA_STATUSCODE_GOOD) {
            error = failed("the variable " + mv.id, rc);
            return false;
        }
    }

    // The scans as the server saw them, and the field devices.
    const UA_NodeId diagnostics = UA_NODEID_STRING(kNs, const_cast<char *>("#Diagnostics"));
    scan_count_id = UA_NODEID_STRING(kNs, const_cast<char *>("#ScanCount"));
    observed_period_id = UA_NODEID_STRING(kNs, const_cast<char *>("#ObservedPeriod"));
    missed_id = UA_NODEID_STRING(kNs, const_cast<char *>("#MissedSnapshots"));
    devices_id = UA_NODEID_STRING(kNs, const_cast<char *>("#Devices"));
    const UA_UInt32 zero32 = 0;
    const UA_UInt64 zero64 = 0;
    const UA_Double period = settings.period_ms;
    rc = add_object(server, diagnostics, kController, "Diagnostics", "The scans as this server received them");
    if (rc == UA_STATUSCODE_GOOD)
        rc = add_plain(server, scan_count_id, diagnostics, "ScanCount", &zero32, &UA_TYPES[UA_TYPES_UINT32]);
    if (rc == UA_STATUSCODE_GOOD)
        rc = add_plain(server, observed_period_id, diagnostics, "ObservedPeriod", &period,
                       &UA_TYPES[UA_TYPES_DURATION]);
    if (rc == UA_STATUSCODE_GOOD)
        rc = add_plain(server, missed_id, diagnostics, "MissedSnapshots", &zero64, &UA_TYPES[UA_TYPES_UINT64]);
    if (rc == UA_STATUSCODE_GOOD)
        rc = add_object(server, devices_id, kController, "Devices", "The field devices the run polls (--io)");
    if (rc != UA_STATUSCODE_GOOD) {
        error = failed("the diagnostics", rc);
        return false;
    }

    // Release(Name) -> WasForced, and ReleaseAll().
    UA_Argument in;
    UA_Argument_init(&in);
    in.name = UA_STRING(const_cast<char *>("Name"));
    in.description = text("The variable (or array) to release, by its name");
    in.dataType = UA_TYPES[UA_TYPES_STRING].typeId;
    in.valueRank = UA_VALUERANK_SCALAR;
    UA_Argument out;
    UA_Argument_init(&out);
    out.name = UA_STRING(const_cast<char *>("WasForced"));
    out.description = text("Whether it was forced");
    out.dataType = UA_TYPES[UA_TYPES_BOOLEAN].typeId;
    out.valueRank = UA_VALUERANK_SCALAR;
    UA_MethodAttributes m = UA_MethodAttributes_default;
    m.executable = settings.writable;
    m.userExecutable = settings.writable;
    m.displayName = text("Release");
    m.description = text("Releases one forced variable");
    rc = UA_Server_addMethodNode(server, UA_NODEID_STRING(kNs, const_cast<char *>("#Release")), kController,
                                 UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), browse_name("Release"), m,
                                 call_release, 1, &in, 1, &out, this, nullptr);
    if (rc == UA_STATUSCODE_GOOD) {
        m.displayName = text("ReleaseAll");
        m.description = text("Releases every forced variable");
        rc = UA_Server_addMethodNode(server, UA_NODEID_STRING(kNs, const_cast<char *>("#ReleaseAll")), kController,
                                     UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), browse_name("ReleaseAll"), m,
                                     call_release_all, 0, nullptr, 0, nullptr, this, nullptr);
    }
    if (rc != UA_STATUSCODE_GOOD) {
        error = failed("the methods", rc);
        return false;
    }
    return true;
}

UA_StatusCode Server::Impl::client_write(NodeState &node, const void *session_context, const UA_NumericRange *range,
                                         const UA_DataValue &value) {
    // The library has checked the access levels; this is the same rule once more.
    if (!may_write(session_context)) return UA_STATUSCODE_BADUSERACCESSDENIED;
    if (!value.hasValue || !value.value.type) return UA_STATUSCODE_BADTYPEMISMATCH;
    const ModelVariable &mv = *node.model;
    const UA_Variant &v = value.value;

    // The elements written: a scalar's one, an array's all, or those of a
    // one-dimensional index range.
    size_t first = 0, count = 1;
    if (mv.is_array) {
        if (UA_Variant_isScalar(&v)) return UA_STATUSCODE_BADTYPEMISMATCH;
        if (range) {
            if (range->dimensionsSize != 1) return UA_STATUSCODE_BADINDEXRANGEINVALID;
            first = range->dimensions[0].min;
            count = range->dimensions[0].max - range->dimensions[0].min + 1;
        } else {
            count = mv.indexes.size();
        }
        if (first + count > mv.indexes.size()) return UA_STATUSCODE_BADINDEXRANGENODATA;
        if (v.arrayLength != count) return UA_STATUSCODE_BADTYPEMISMATCH;
    } else {
        if (range) return UA_STATUSCODE_BADINDEXRANGEINVALID;
        if (!UA_Variant_isScalar(&v)) return UA_STATUSCODE_BADTYPEMISMATCH;
    }

    // Each value as the IEC literal every other writer gives the tool, and
    // parsed as theirs are: the same checks, the same images.
    std::vector<DebugSession::Assignment> forces;
    for (size_t i = 0; i < count; ++i) {
        const void *data = static_cast<const uint8_t *>(v.data) + i * v.type->memSize;
        std::string why;
        auto literal = literal_of(mv.type, v.type, data, why);
        if (!literal) return UA_STATUSCODE_BADTYPEMISMATCH;
        auto image = parse_value(mv.type, *literal, why);
        if (!image) return UA_STATUSCODE_BADOUTOFRANGE;
        forces.emplace_back(mv.indexes[first + i], std::move(*image));
    }
    runner->session().force(forces, "opcua");
    return UA_STATUSCODE_GOOD;
}

}  // namespace host::opcua
