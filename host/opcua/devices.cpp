// The field devices' health as the board shows it: an object per device,
// and the status of the inputs a lost device drives.
#include <cstdio>

#include "host/opcua/node_calls.h"
#include "host/opcua/server_impl.h"

namespace host::opcua {

void Server::Impl::refresh_devices(bool full, uint64_t changes) {
    std::set<uint32_t> lost;
    for (const DeviceHealth &d : runner->devices().devices()) {
        // A recovered device's inputs stay Uncertain until the scans carry
        // its fresh values, not the loss values of the scans queued before.
        if (!d.connected || d.inputs_request > changes) lost.insert(d.inputs.begin(), d.inputs.end());
        auto it = devices.find(d.name);
        if (!full && it != devices.end()) continue;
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
