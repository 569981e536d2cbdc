// The OPC UA server's application instance certificate and its key: made at
// the first start (RSA 2048, self-signed, with the application URI and this
// machine's host names) into the tool's state directory, and reused on every
// later start so that clients that trusted it once keep trusting it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host::opcua {

struct Identity {
    std::string application_uri;
    std::vector<unsigned char> certificate;  // DER
    std::vector<unsigned char> key;          // DER
    std::string certificate_path;
    bool created = false;  // made by this start
};

// "urn:velmora:plc_host:HOST", the URI the certificate names.
std::string application_uri(const std::string &host);

// Loads the pair from dir ("server_cert.der", "server_key.der"), or makes
// and stores it there (the key readable by its owner only).
std::optional<Identity> load_or_create_identity(const std::string &dir, std::string &error);

}  // namespace host::opcua
