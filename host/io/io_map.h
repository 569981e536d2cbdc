// The Modbus mapping file: which remote device the tool polls, which
// controller variables are bound to which of its data, and which variables a
// Modbus server shows at which addresses. One JSON file holds any of the three
// parts; docs/modbus.md describes its format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/module/manifest.h"
#include "host/module/iec_literal.h"

namespace host::io {

// The four Modbus data tables.
enum class Table {
    DiscreteInput,
    Coil,
    InputRegister,
    HoldingRegister
};
const char *table_name(Table table);  // as the mapping file spells it
inline bool is_bit_table(Table t) { return t == Table::DiscreteInput || t == Table::Coil; }

// The order of the 16-bit words of a value wider than one register.
enum class WordOrder {
    LowFirst,
    HighFirst
};

// What a server entry without a variable shows: the scan counter, or the
// field device's health (docs/modbus.md, "Status registers").
enum class StatusValue {
    ScanCounter,
    DeviceConnected,
    DeviceErrors,
    SecondsSincePoll
};

struct Binding {
    // The bound variable; null for a server entry of a status value.
    const Variable *variable = nullptr;
    StatusValue status = StatusValue::ScanCounter;
    Table table = Table::Coil;
    uint16_t address = 0;
    uint16_t count = 1;  // bits or registers the value takes
    WordOrder word_order = WordOrder::LowFirst;
    // Inputs of the device binding: the value the input takes while the
    // device cannot be read; none holds the last value.
    std::optional<Bytes> on_loss;

    uint32_t last() const { return uint32_t{address} + count - 1; }
};

struct Device {
    std::string host;
    int port = 502;
    int unit = 1;
    std::optional<double> poll_ms;  // none: the base period
    double timeout_ms = 500;
    double backoff_max_ms = 2000;  // the longest wait between reconnect attempts

    std::string name() const { return host + ":" + std::to_string(port); }
};

struct IoMap {
    std::string source;  // the file, for messages
    std::optional<Device> device;
    std::vector<Binding> inputs;                 // device data -> controller inputs
    std::vector<Binding> outputs;                // controller outputs -> device coils and registers
    std::optional<std::vector<Binding>> server;  // the server's map, when the file names one
};

// The name that stands for the scan counter's low word in a server map, and
// the names of the device's status values.
inline constexpr std::string_view kScanCounterName = "@scan_counter";
struct StatusName {
    std::string_view name;
    StatusValue value;
    uint16_t registers;
};
inline constexpr StatusName kStatusNames[] = {
    {kScanCounterName, StatusValue::ScanCounter, 1},
    {"@device_connected", StatusValue::DeviceConnected, 1},
    {"@device_errors", StatusValue::DeviceErrors, 2},
    {"@device_seconds_since_poll", StatusValue::SecondsSincePoll, 1},
};
std::string_view status_name(StatusValue value);

// Parses and checks a mapping file's text against the manifest. On failure
// returns none and a message that starts with the source and says what is
// wrong where.
std::optional<IoMap> parse_io_map(std::string_view text, const std::string &source, const Manifest &manifest,
                                  std::string &error);
std::optional<IoMap> load_io_map(const std::string &path, const Manifest &manifest, std::string &error);

// The server's map when no file names one (docs/modbus.md): outputs as
// discrete inputs, input cells as coils by bit number, the working words, the
// scan counter and the device's status as input registers. Variables the manifest lacks are left out.
std::vector<Binding> default_server_map(const Manifest &manifest);

// Registers a value of this type takes, or 0 where it cannot sit in registers.
uint16_t register_count(Type type);

}  // namespace host::io
