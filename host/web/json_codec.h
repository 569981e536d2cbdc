// The web monitor's JSON: the manifest, snapshots, log records and status as
// the API sends them, and the name lists and values it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"
#include "host/web/log_store.h"
#include "host/web/scan_status.h"

namespace host::web {

using Json = nlohmann::json;

// Text of a JSON value; bytes that are not UTF-8 are replaced, never thrown on.
std::string to_text(const Json &json);

Json error_json(const std::string &message);

Json manifest_json(const Manifest &manifest);

// "A,B,C" to the named variables, in the order given; an empty list means
// every variable of the manifest. Fills error for an unknown name.
std::optional<std::vector<const Variable *>> parse_names(std::string_view list, const Manifest &manifest,
                                                         std::string &error);

// {"tick", "time", "values": {NAME: IEC literal}, "forced": [NAME...]};
// a variable that the snapshot does not hold has the value null.
Json snapshot_json(const Snapshot &snapshot, const std::vector<const Variable *> &variables,
                   const Manifest &manifest);

Json log_record_json(const LogRecord &record);

Json status_json(const ScanStatus &status);

// The IEC literal text of a force request's "value": a string as it is, a
// JSON boolean as TRUE or FALSE, a number as written; none for anything else.
std::optional<std::string> literal_text(const Json &value);

}  // namespace host::web
