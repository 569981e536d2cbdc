// The LOGGER function block. It runs on the scan thread and hands the message
// to LogMessage, whose own rules cover concurrent writers.
#include "iec_library/logger.h"

namespace {
constexpr int32_t kInitialSeverity = 2;
constexpr int32_t kHighestSeverity = 3;
}  // namespace

extern "C" {

PLC_API void LOGGER_init__(LOGGER *data__, IEC_BOOL retain) {
    const bool r = retain != 0;
    plc::init(data__->EN, IEC_BOOL{1}, r);
    plc::init(data__->ENO, IEC_BOOL{1}, r);
    plc::init(data__->REQ, IEC_BOOL{0}, r);
    plc::init(data__->MESSAGE, plc::empty_string(), r);
    plc::init(data__->SEVERITY, kInitialSeverity, r);
    plc::init(data__->REQ_MEMORY, IEC_BOOL{0}, r);
}

PLC_API void LOGGER_body__(LOGGER *data__) {
    if (!plc::get(data__->EN)) {
        plc::set(data__->ENO, IEC_BOOL{0});
        return;
    }
    plc::set(data__->ENO, IEC_BOOL{1});
    const IEC_BOOL req = plc::get(data__->REQ);
    if (req && !plc::get(data__->REQ_MEMORY)) {
        // The text is taken as it stands at the rising edge. A copy keeps the
        // host, which may force MESSAGE at any time, from changing it while
        // the log copies it.
        const IEC_STRING text = plc::get(data__->MESSAGE);
        // A forced length may exceed the 126 character bytes; the message
        // never reaches past them.
        const uint32_t length = text.len <= IEC_STR_LEN ? text.len : IEC_STR_LEN;
        // The log has four levels. A severity outside them is not folded onto
        // one of them by its low 8 bits: such a message is not logged at all.
        const int32_t severity = plc::get(data__->SEVERITY);
        if (severity >= 0 && severity <= kHighestSeverity)
            LogMessage(static_cast<uint8_t>(severity), text.body, length);
    }
    plc::set(data__->REQ_MEMORY, req);
}

}  // extern "C"
