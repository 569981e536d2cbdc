#include "host/mqtt/client.h"

#include <mosquitto.h>

#include <mutex>

namespace host::mqtt {
namespace {

// libmosquitto's global set-up, once per process; it is never undone while
// the process runs, as any client may still be ending.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

Client *self(void *obj) { return static_cast<Client *>(obj); }

}  // namespace

Client::Client(const std::string &client_id) {
    init_library();
    handle_ = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_connect_callback_set(handle_, [](struct mosquitto *, void *obj, int rc) {
        self(obj)->events_.push_back({Event::Connect, rc, {}, {}});
    });
    mosquitto_disconnect_callback_set(handle_, [](struct mosquitto *, void *obj, int rc) {
        self(obj)->events_.push_back({Event::Disconnect, rc, {}, {}});
    });
    mosquitto_message_callback_set(handle_, [](struct mosquitto *, void *obj, const struct mosquitto_message *m) {
        self(obj)->events_.push_back(
            {Event::Message, 0, m->topic, std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen))});
    });
    mosquitto_publish_callback_set(handle_, [](struct mosquitto *, void *obj, int mid) {
        self(obj)->events_.push_back({Event::Publish, mid, {}, {}});
    });
}

Client::~Client() {
    if (handle_) mosquitto_destroy(handle_);
}

bool Client::configure(const BrokerUrl &broker, const std::string &ca_file,
                       const std::optional<Credentials> &credentials, std::string &error) {
    broker_ = broker;
    // Version 3.1.1, which every broker speaks, and no queue limit of the
    // library's own: the caller bounds what it hands over.
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(handle_, 0);
    if (credentials) {
        const int rc = mosquitto_username_pw_set(handle_, credentials->username.c_str(), credentials->password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "--mqtt-credentials: " + error_text(rc);
            return false;
        }
    }
    if (broker.tls) {
        const char *cafile = ca_file.empty() ? nullptr : ca_file.c_str();
        const char *capath = ca_file.empty() ? "/etc/ssl/certs" : nullptr;
        const int rc = mosquitto_tls_set(handle_, cafile, capath, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "--mqtt " + broker.text() + ": TLS: " + error_text(rc);
            return false;
        }
    }
    return true;
}

void Client::set_will(const std::string &topic, const std::string &payload, int qos, bool retain) {
    mosquitto_will_set(handle_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
}

bool Client::connect(int keepalive_s, std::string &error) {
    const int rc = mosquitto_connect_async(handle_, broker_.host.c_str(), broker_.port, keepalive_s);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    error = error_text(rc);
    return false;
}

std::optional<int> Client::publish(const std::string &topic, const std::string &payload, int qos, bool retain) {
    int mid = 0;
    const int rc = mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
    return mid;
}

bool Client::subscribe(const std::string &pattern, int qos) {
    return mosquitto_subscribe(handle_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void Client::disconnect() { mosquitto_disconnect(handle_); }

bool Client::loop(int timeout_ms) {
    // The library reads about one packet per call when the messages come at
    // QoS 0, so while the calls bring messages it is called again at once: a
    // subscriber to a whole fleet must keep up with it, or the broker's
    // answer to its keep-alive waits behind the backlog.
    bool ok = mosquitto_loop(handle_, timeout_ms, 1) == MOSQ_ERR_SUCCESS;
    for (int i = 0; ok && i < kMaxReadsPerLoop; ++i) {
        const size_t before = events_.size();
        ok = mosquitto_loop(handle_, 0, 1) == MOSQ_ERR_SUCCESS;
        if (events_.size() == before) break;
    }
    dispatch();
    return ok;
}

void Client::dispatch() {
    // A callback may publish, which may note another event: those wait for
    // the next call.
    std::vector<Event> events;
    events.swap(events_);
    for (const Event &e : events) {
        switch (e.kind) {
            case Event::Connect:
                if (on_connect) on_connect(e.code);
                break;
            case Event::Disconnect:
                if (on_disconnect) on_disconnect(e.code);
                break;
            case Event::Message:
                if (on_message) on_message(e.topic, e.payload);
                break;
            case Event::Publish:
                if (on_publish) on_publish(e.code);
                break;
        }
    }
}

bool Client::wants_write() const { return mosquitto_want_write(handle_); }

std::string Client::connack_text(int rc) { return mosquitto_connack_string(rc); }

std::string Client::error_text(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return "the system refused it";
    return mosquitto_strerror(rc);
}

}  // namespace host::mqtt
