// One connection to an MQTT broker through libmosquitto, driven from the
// caller's own thread: every call and every callback happens on that thread,
// in loop(). The library's own thread is not used, so that the build whose
// library has none (Windows) works the same way. The library's callbacks only
// note what happened; the caller's run after the library has returned, so
// that they may publish, subscribe or disconnect without calling back into
// the library while it holds its own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/mqtt/settings.h"

struct mosquitto;

namespace host::mqtt {

class Client {
public:
    // client_id must be unique on the broker; clean sessions throughout.
    explicit Client(const std::string &client_id);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Called from loop(): the broker's answer to a connect (0 accepted,
    // else the CONNACK code), a lost or closed connection (0: asked for),
    // a message, and a publication handed over in full (QoS 0) or
    // acknowledged (QoS 1).
    std::function<void(int rc)> on_connect;
    std::function<void(int rc)> on_disconnect;
    std::function<void(const std::string &topic, std::string_view payload)> on_message;
    std::function<void(int mid)> on_publish;

    // Set before connect(); false with a message on a bad setting.
    bool configure(const BrokerUrl &broker, const std::string &ca_file, const std::optional<Credentials> &credentials,
                   std::string &error);
    // The will for the next connect (replaces the one before).
    void set_will(const std::string &topic, const std::string &payload, int qos, bool retain);
    // Starts connecting without waiting for the broker; false with the
    // reason when even the start failed (say, a name that does not resolve).
    bool connect(int keepalive_s, std::string &error);

    // Queues a message; returns its id, or none when the library refused it.
    std::optional<int> publish(const std::string &topic, const std::string &payload, int qos, bool retain);
    bool subscribe(const std::string &pattern, int qos);
    void disconnect();

    // Reads and writes whatever the socket allows for up to timeout_ms and
    // runs the callbacks; returns false when there is no connection (any
    // more).
    bool loop(int timeout_ms);
    // Whether the library still has bytes to write.
    bool wants_write() const;

    // The text of a CONNACK code or a library error.
    static std::string connack_text(int rc);
    static std::string error_text(int rc);

private:
    static constexpr int kMaxReadsPerLoop = 1000;
    struct Event {
        enum Kind {
            Connect,
            Disconnect,
            Message,
            Publish
        } kind;
        int code = 0;  // rc or mid
        std::string topic, payload;
    };
    // Runs the callbacks of the events noted since the last call.
    void dispatch();

    struct mosquitto *handle_ = nullptr;
    std::vector<Event> events_;
    BrokerUrl broker_;
};

}  // namespace host::mqtt
