#include <gtest/gtest.h>

#include <open62541.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kServerUri[] = "urn:velmora:plc_host:deps-test";
const char kClientUri[] = "urn:velmora:deps-test-client";
const char kBasic256Sha256[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// An application's RSA key and self-signed certificate, made as the server
// will make its own at first start.
struct Identity {
    UA_ByteString certificate = UA_BYTESTRING_NULL;
    UA_ByteString key = UA_BYTESTRING_NULL;

    Identity(const char *common_name, const char *uri) {
        const std::string cn = std::string("CN=") + common_name;
        const std::string uri_name = std::string("URI:") + uri;
        UA_String subject[] = {UA_STRING_STATIC("O=velmora"), UA_STRING(const_cast<char *>(cn.c_str()))};
        UA_String alt_names[] = {UA_STRING_STATIC("DNS:localhost"), UA_STRING(const_cast<char *>(uri_name.c_str()))};
        UA_KeyValueMap *params = UA_KeyValueMap_new();
        UA_UInt16 bits = 2048;
        UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("key-size-bits")), &bits,
                                 &UA_TYPES[UA_TYPES_UINT16]);
        status = UA_CreateCertificate(UA_Log_Stdout, subject, 2, alt_names, 2, UA_CERTIFICATEFORMAT_DER, params, &key,
                                      &certificate);
        UA_KeyValueMap_delete(params);
    }
    ~Identity() {
        UA_ByteString_clear(&certificate);
        UA_ByteString_clear(&key);
    }
    Identity(const Identity &) = delete;
    Identity &operator=(const Identity &) = delete;

    UA_StatusCode status = UA_STATUSCODE_GOOD;
};

// The server listens on loopback only, on a port the system picks, and
// trusts the one client certificate it is given.
UA_Server *make_server(const Identity &server_id, const Identity &client_id) {
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof config);
    config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_WARNING);
    if (UA_ServerConfig_setDefaultWithSecurityPolicies(&config, 0, &server_id.certificate, &server_id.key,
                                                       &client_id.certificate, 1, nullptr, 0, nullptr,
                                                       0) != UA_STATUSCODE_GOOD) {
        UA_ServerConfig_clean(&config);
        return nullptr;
    }
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = UA_String_new();
    *config.serverUrls = UA_STRING_ALLOC("opc.tcp://127.0.0.1:0");
    config.serverUrlsSize = 1;
    UA_String_clear(&config.applicationDescription.applicationUri);
    config.applicationDescription.applicationUri = UA_STRING_ALLOC(kServerUri);
    return UA_Server_newWithConfig(&config);
}

// The port the server took, from the discovery URL it announces.
int listening_port(UA_Server *server) {
    const UA_ServerConfig *config = UA_Server_getConfig(server);
    for (size_t i = 0; i < config->applicationDescription.discoveryUrlsSize; ++i) {
        const UA_String &url = config->applicationDescription.discoveryUrls[i];
        const std::string text(reinterpret_cast<const char *>(url.data), url.length);
        const auto colon = text.rfind(':');
        if (text.rfind("opc.tcp://127.0.0.1:", 0) == 0 && colon != std::string::npos) {
            return std::stoi(text.substr(colon + 1));
        }
    }
    return 0;
}

TEST(DepsOpen62541, SecuredClientReadsAVariableOfTheServer) {
    const Identity server_id("plc_host", kServerUri);
    const Identity client_id("deps-test-client", kClientUri);
    ASSERT_EQ(server_id.status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(server_id.status);
    ASSERT_EQ(client_id.status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(client_id.status);

    UA_Server *server = make_server(server_id, client_id);
    ASSERT_NE(server, nullptr);
    // The address space is built through the server's own calls (the build
    // leaves the node management service for clients out).
    UA_VariableAttributes attr = UA_VariableAttributes_default;
    UA_Int32 answer = 42;
    UA_Variant_setScalar(&attr.value, &answer, &UA_TYPES[UA_TYPES_INT32]);
    const UA_NodeId node = UA_NODEID_STRING(1, const_cast<char *>("TMR1.ET"));
    ASSERT_EQ(UA_Server_addVariableNode(server, node, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("TMR1.ET")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, nullptr, nullptr),
              UA_STATUSCODE_GOOD);

    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
    const int port = listening_port(server);
    ASSERT_GT(port, 0);
    std::atomic<bool> running{true};
    std::thread serving([&] {
        while (running.load()) {
            UA_Server_run_iterate(server, true);
        }
    });

    UA_ClientConfig client_config;
    std::memset(&client_config, 0, sizeof client_config);
    client_config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_WARNING);
    UA_ClientConfig_setDefault(&client_config);
    EXPECT_EQ(UA_ClientConfig_setDefaultEncryption(&client_config, client_id.certificate, client_id.key,
                                                   &server_id.certificate, 1, nullptr, 0),
              UA_STATUSCODE_GOOD);
    client_config.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    client_config.securityPolicyUri = UA_STRING_ALLOC(kBasic256Sha256);
    UA_String_clear(&client_config.clientDescription.applicationUri);
    client_config.clientDescription.applicationUri = UA_STRING_ALLOC(kClientUri);
    UA_Client *client = UA_Client_newWithConfig(&client_config);
    ASSERT_NE(client, nullptr);

    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    const UA_StatusCode connected = UA_Client_connect(client, url.c_str());
    EXPECT_EQ(connected, UA_STATUSCODE_GOOD) << UA_StatusCode_name(connected);
    if (connected == UA_STATUSCODE_GOOD) {
        // The channel the session runs on is the encrypted one.
        // (The policy string is the client's own, not a copy.)
        UA_String policy = UA_STRING_NULL;
        UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_INVALID;
        ASSERT_EQ(UA_Client_getConnectionAttribute_scalar(client, UA_QUALIFIEDNAME(0, const_cast<char *>("securityPolicyUri")),
                                                          &UA_TYPES[UA_TYPES_STRING], &policy),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(policy.data), policy.length), kBasic256Sha256);
        ASSERT_EQ(UA_Client_getConnectionAttribute_scalar(client, UA_QUALIFIEDNAME(0, const_cast<char *>("securityMode")),
                                                          &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE], &mode),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(mode, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);

        UA_Variant value;
        UA_Variant_init(&value);
        EXPECT_EQ(UA_Client_readValueAttribute(client, node, &value), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_INT32]));
        EXPECT_EQ(*static_cast<UA_Int32 *>(value.data), 42);
        UA_Variant_clear(&value);
        UA_Client_disconnect(client);
    }
    UA_Client_delete(client);

    running = false;
    serving.join();
    EXPECT_EQ(UA_Server_run_shutdown(server), UA_STATUSCODE_GOOD);
    UA_Server_delete(server);
}

}  // namespace
