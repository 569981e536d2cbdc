// Typed reading of snapshot values.
#include "host/session/snapshot_values.h"

namespace host {
namespace {

const Bytes *image_of(const Snapshot *snap, const Variable *v) {
    if (!snap || !v) return nullptr;
    auto it = snap->values.find(v->index);
    // A decoded value always holds its type's full size; anything shorter
    // did not come from the decoder and is not read.
    if (it == snap->values.end() || it->second.size() < type_size(v->type)) return nullptr;
    return &it->second;
}

}  // namespace

bool has_value(const Snapshot *snap, const Variable *v) { return image_of(snap, v) != nullptr; }

std::string value_text(const Snapshot *snap, const Variable *v) {
    const Bytes *image = image_of(snap, v);
    return image ? format_value(v->type, image->data()) : "-";
}

bool bool_value(const Snapshot *snap, const Variable *v) {
    const Bytes *image = image_of(snap, v);
    return image && unsigned_value(v->type, image->data()) != 0;
}

uint32_t dword_value(const Snapshot *snap, const Variable *v) {
    const Bytes *image = image_of(snap, v);
    return image ? static_cast<uint32_t>(unsigned_value(v->type, image->data())) : 0;
}

bool forced_in(const Snapshot *snap, const Variable *v) { return snap && v && snap->forced.count(v->index); }

std::string marked_value_text(const Snapshot *snap, const Variable *v) {
    return value_text(snap, v) + (forced_in(snap, v) ? "*" : "");
}

}  // namespace host
