// The scans applied to the address space in their order: each changed value
// written on its own, so that every monitored item of it queues the change,
// with the scan's time stamp; the Forced flags and the diagnostics beside.
#include <cmath>
#include <cstring>

#include "host/opcua/node_calls.h"
#include "host/opcua/server_impl.h"
#include "host/opcua/value_codec.h"

namespace host::opcua {

UA_DateTime Server::Impl::stamp(double host_time) const {
    const int64_t ns = settings.epoch_seconds ? *settings.epoch_seconds * 1000000000 + std::llround(host_time * 1e9)
                                              : anchor_ns + std::llround(host_time * 1e9);
    return UA_DATETIME_UNIX_EPOCH + ns / 100;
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

}  // namespace host::opcua
