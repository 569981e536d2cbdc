#include "host/opcua/identity.h"

#include <open62541.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/os/os.h"

namespace host::opcua {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<unsigned char>> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path &path, const std::vector<unsigned char> &bytes, bool secret, std::string &error) {
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write '" + temporary.string() + "'";
            return false;
        }
        std::error_code ec;
        if (secret) fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            error = "cannot write '" + temporary.string() + "'";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write '" + path.string() + "': " + ec.message();
        return false;
    }
    return true;
}

std::vector<unsigned char> bytes_of(const UA_ByteString &s) { return {s.data, s.data + s.length}; }

}  // namespace

std::string application_uri(const std::string &host) { return "urn:velmora:plc_host:" + host; }

std::optional<Identity> load_or_create_identity(const std::string &dir, std::string &error) {
    Identity id;
    const std::string host = os::host_name();
    const fs::path cert_path = fs::path(dir) / "server_cert.der";
    const fs::path key_path = fs::path(dir) / "server_key.der";
    id.certificate_path = cert_path.string();
    id.application_uri = application_uri(host);
    std::error_code ec;
    if (fs::exists(cert_path, ec) && fs::exists(key_path, ec)) {
        auto cert = read_file(cert_path);
        auto key = read_file(key_path);
        if (!cert || !key || cert->empty() || key->empty()) {
            error = "cannot read the OPC UA server certificate in " + dir;
            return std::nullopt;
        }
        id.certificate = std::move(*cert);
        id.key = std::move(*key);
        return id;
    }

    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create the state directory " + dir + ": " + ec.message();
        return std::nullopt;
    }
    const std::string cn = "CN=plc_host@" + host;
    const std::string uri = "URI:" + id.application_uri;
    const std::string dns = "DNS:" + host;
    UA_String subject[] = {UA_STRING(const_cast<char *>(cn.c_str())), UA_STRING_STATIC("O=Velmora")};
    // No IP address entry: the library's maker of such an entry keeps a
    // pointer to a buffer that is gone by the time the entry is written.
    UA_String names[] = {UA_STRING(const_cast<char *>(uri.c_str())), UA_STRING(const_cast<char *>(dns.c_str())),
                         UA_STRING_STATIC("DNS:localhost")};
    UA_KeyValueMap *params = UA_KeyValueMap_new();
    UA_UInt16 bits = 2048;
    UA_UInt16 days = 3650;
    UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("key-size-bits")), &bits,
                             &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), &days,
                             &UA_TYPES[UA_TYPES_UINT16]);
    UA_ByteString key = UA_BYTESTRING_NULL, cert = UA_BYTESTRING_NULL;
    const UA_StatusCode made = UA_CreateCertificate(UA_Log_Stdout, subject, 2, names, 3, UA_CERTIFICATEFORMAT_DER,
                                                    params, &key, &cert);
    UA_KeyValueMap_delete(params);
    if (made != UA_STATUSCODE_GOOD) {
        error = std::string("cannot make the OPC UA server certificate: ") + UA_StatusCode_name(made);
        return std::nullopt;
    }
    id.certificate = bytes_of(cert);
    id.key = bytes_of(key);
    UA_ByteString_clear(&cert);
    UA_ByteString_clear(&key);
    // The key first: a certificate without its key would be reused alone.
    if (!write_file(key_path, id.key, true, error) || !write_file(cert_path, id.certificate, false, error))
        return std::nullopt;
    id.created = true;
    return id;
}

}  // namespace host::opcua
