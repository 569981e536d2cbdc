// The controller's address space and the values in it: one object for the
// controller with every variable of the manifest (function block instances
// as objects of their members, arrays as one node), a Forced property per
// variable, the scan's diagnostics and the field devices' health; and the
// scans applied to it in order, each change written as its own value so that
// every monitored item queues it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/opcua/server_impl.h"
#include "host/opcua/value_codec.h"

namespace host::opcua {
namespace {

constexpr UA_UInt16 kNs = 1;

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

// Points into s, which must outlive the attributes it is put in.
UA_LocalizedText text(const std::string &s) { return UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>(s.c_str())); }
UA_LocalizedText text(const char *s) { return UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>(s)); }

const UA_NodeId kController = UA_NODEID_STRING(kNs, const_cast<char *>("#Controller"));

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

UA_StatusCode add_object(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                         const std::string &description) {
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = text(name);
    attr.description = text(description);
    return UA_Server_addObjectNode(server, id, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), browse_name(name),
                                   UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attr, nullptr, nullptr);
}

// A read-only variable that the server's thread writes, with a first value.
UA_StatusCode add_plain(UA_Server *server, const UA_NodeId &id, const UA_NodeId &parent, const std::string &name,
                        const void *value, const UA_DataType *type, bool property = false) {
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

}  // namespace

UA_DateTime Server::Impl::stamp(double host_time) const {
    const int64_t ns = settings.epoch_seconds ? *settings.epoch_seconds * 1000000000 + std::llround(host_time * 1e9)
                                              : anchor_ns + std::llround(host_time * 1e9);
    return UA_DATETIME_UNIX_EPOCH + ns / 100;
}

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

void Server::Impl::apply(std::vector<ScanUpdate> &updates) {
    std::vector<NodeState *> dirty;
    for (ScanUpdate &u : updates) {
        if (seen_scan && u.tick != last_tick + 1) missed += static_cast<uint32_t>(u.tick - last_tick - 1);
        const bool missed_changed = seen_scan && u.tick != last_tick + 1;
        seen_scan = true;
        last_tick = u.tick;
        const UA_DateTime when = stamp(u.host_time);
        last_stamp = when;

        for (auto &[index, image] : u.values) {
            if (index >= by_index.size() || !by_index[index].first) continue;
            auto [node, element] = by_index[index];
            node->images[element] = std::move(image);
            if (!node->dirty) dirty.push_back(node);
            node->dirty = true;
        }

        applying = true;
        for (NodeState *node : dirty) {
            node->dirty = false;
            bool complete = true;
            for (const Bytes &b : node->images) complete = complete && !b.empty();
            if (!complete) continue;
            UA_DataValue &dv = node->value;
            UA_Variant_clear(&dv.value);
            const ModelVariable &mv = *node->model;
            if (mv.is_array) {
                const UA_DataType *type = data_type(mv.type);
                void *array = UA_Array_new(node->images.size(), type);
                for (size_t e = 0; e < node->images.size(); ++e) {
                    UA_Variant one;
                    UA_Variant_init(&one);
                    set_scalar(mv.type, node->images[e].data(), one);
                    // Moves the element's content (a string's buffer) into the array.
                    std::memcpy(static_cast<uint8_t *>(array) + e * type->memSize, one.data, type->memSize);
                    UA_free(one.data);
                }
                UA_Variant_setArray(&dv.value, array, node->images.size(), type);
            } else {
                set_scalar(mv.type, node->images[0].data(), dv.value);
            }
            dv.hasValue = true;
            dv.hasStatus = true;
            dv.status = node->lost ? UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE : UA_STATUSCODE_GOOD;
            dv.hasSourceTimestamp = true;
            dv.sourceTimestamp = when;
            node->has_value = true;
            // The write only makes the library sample the node now: every
            // monitored item of it queues this scan's value.
            UA_Server_writeValue(server, node->id, dv.value);
        }
        applying = false;
        dirty.clear();

        if (u.forced) {
            for (NodeState &node : nodes) {
                bool forced = false;
                for (uint32_t index : node.model->indexes) forced = forced || u.forced->count(index);
                if (forced == node.forced) continue;
                node.forced = forced;
                const UA_Boolean flag = forced;
                write_plain(server, node.forced_id, flag, &UA_TYPES[UA_TYPES_BOOLEAN], when);
            }
        }

        write_plain(server, scan_count_id, u.tick, &UA_TYPES[UA_TYPES_UINT32], when);
        if (missed_changed) write_plain(server, missed_id, missed, &UA_TYPES[UA_TYPES_UINT64], when);
        recent.emplace_back(u.tick, u.host_time);
        while (recent.size() > 2 && recent.back().second - recent.front().second > 1.0) recent.pop_front();
        if (recent.size() >= 2 && u.host_time - period_shown_at >= 0.5) {
            const double scans = static_cast<uint32_t>(recent.back().first - recent.front().first);
            if (scans > 0) {
                const UA_Double ms = (recent.back().second - recent.front().second) / scans * 1e3;
                write_plain(server, observed_period_id, ms, &UA_TYPES[UA_TYPES_DURATION], when);
                period_shown_at = u.host_time;
            }
        }
    }
}

void Server::Impl::refresh_devices() {
    std::set<uint32_t> lost;
    for (const DeviceHealth &d : runner->devices().devices()) {
        if (!d.connected) lost.insert(d.inputs.begin(), d.inputs.end());
        auto it = devices.find(d.name);
        if (it == devices.end()) {
            const std::string base = "#Devices/" + d.name;
            DeviceNodes dn{string_id(base + "/Connected"), string_id(base + "/Errors"),
                           string_id(base + "/LastError"), string_id(base + "/PollRate"), d};
            UA_NodeId object = string_id(base);
            const UA_Boolean connected = d.connected;
            const UA_UInt64 errors = d.errors;
            UA_String last_error = UA_STRING(const_cast<char *>(d.last_error.c_str()));
            const UA_Double rate = d.poll_rate;
            UA_StatusCode rc = add_object(server, object, devices_id, d.name, "The field device " + d.name);
            if (rc == UA_STATUSCODE_GOOD)
                rc = add_plain(server, dn.connected, object, "Connected", &connected, &UA_TYPES[UA_TYPES_BOOLEAN]);
            if (rc == UA_STATUSCODE_GOOD)
                rc = add_plain(server, dn.errors, object, "Errors", &errors, &UA_TYPES[UA_TYPES_UINT64]);
            if (rc == UA_STATUSCODE_GOOD)
                rc = add_plain(server, dn.last_error, object, "LastError", &last_error, &UA_TYPES[UA_TYPES_STRING]);
            if (rc == UA_STATUSCODE_GOOD)
                rc = add_plain(server, dn.poll_rate, object, "PollRate", &rate, &UA_TYPES[UA_TYPES_DOUBLE]);
            UA_NodeId_clear(&object);
            if (rc != UA_STATUSCODE_GOOD) {
                std::fprintf(stderr, "plc_host: opcua: cannot show the device %s: %s\n", d.name.c_str(),
                             UA_StatusCode_name(rc));
            }
            devices.emplace(d.name, dn);
            continue;
        }
        DeviceNodes &dn = it->second;
        const UA_DateTime now = UA_DateTime_now();
        if (d.connected != dn.shown.connected) {
            const UA_Boolean connected = d.connected;
            write_plain(server, dn.connected, connected, &UA_TYPES[UA_TYPES_BOOLEAN], now);
        }
        if (d.errors != dn.shown.errors) {
            const UA_UInt64 errors = d.errors;
            write_plain(server, dn.errors, errors, &UA_TYPES[UA_TYPES_UINT64], now);
        }
        if (d.last_error != dn.shown.last_error) {
            const UA_String last_error = UA_STRING(const_cast<char *>(d.last_error.c_str()));
            write_plain(server, dn.last_error, last_error, &UA_TYPES[UA_TYPES_STRING], now);
        }
        if (d.poll_rate != dn.shown.poll_rate) {
            const UA_Double rate = d.poll_rate;
            write_plain(server, dn.poll_rate, rate, &UA_TYPES[UA_TYPES_DOUBLE], now);
        }
        dn.shown = d;
    }

    // A lost device's inputs keep their last value, now Uncertain; the
    // change of status reaches every monitored item, stamped with the newest
    // scan's time.
    if (lost == lost_inputs) return;
    lost_inputs = lost;
    applying = true;
    for (NodeState &node : nodes) {
        bool now_lost = false;
        for (uint32_t index : node.model->indexes) now_lost = now_lost || lost.count(index);
        if (now_lost == node.lost) continue;
        node.lost = now_lost;
        if (!node.has_value) continue;
        node.value.status = now_lost ? UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE : UA_STATUSCODE_GOOD;
        node.value.sourceTimestamp = last_stamp;
        UA_Server_writeValue(server, node.id, node.value.value);
    }
    applying = false;
}

}  // namespace host::opcua
