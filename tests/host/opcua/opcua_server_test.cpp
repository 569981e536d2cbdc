// The OPC UA server inside a run of the real module, with open62541's own
// client on the other end: a user's write over an encrypted channel lands
// in the debug session's force table as a force from "opcua", and the inputs
// of a device that the health board reports lost turn Uncertain and back to
// Good when it recovers, while the others stay Good. The board is written
// here as the device binding writes it.
#include <gtest/gtest.h>

#include <open62541.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "host/module/manifest.h"
#include "host/module/module.h"
#include "host/opcua/server.h"
#include "host/run/runner.h"

namespace {

#if defined(_WIN32)
const char *const kModule = PLC_MODULE_NAME;  // copied beside the test program
#else
const char *const kModule = PLC_MODULE_PATH;
#endif

const char kClientUri[] = "urn:velmora:plc_host:opcua-test-client";
const char kBasic256Sha256[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

struct ClientIdentity {
    UA_ByteString certificate = UA_BYTESTRING_NULL;
    UA_ByteString key = UA_BYTESTRING_NULL;
    ClientIdentity() {
        UA_String subject[] = {UA_STRING_STATIC("CN=opcua-test-client"), UA_STRING_STATIC("O=Velmora")};
        UA_String names[] = {UA_STRING_STATIC("DNS:localhost"),
                             UA_STRING_STATIC("URI:urn:velmora:plc_host:opcua-test-client")};
        UA_KeyValueMap *params = UA_KeyValueMap_new();
        UA_UInt16 bits = 2048;
        UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("key-size-bits")), &bits,
                                 &UA_TYPES[UA_TYPES_UINT16]);
        UA_CreateCertificate(UA_Log_Stdout, subject, 2, names, 2, UA_CERTIFICATEFORMAT_DER, params, &key,
                             &certificate);
        UA_KeyValueMap_delete(params);
    }
    ~ClientIdentity() {
        UA_ByteString_clear(&certificate);
        UA_ByteString_clear(&key);
    }
};

bool eventually(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

UA_StatusCode status_of(UA_Client *client, const char *name) {
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = UA_NODEID_STRING(1, const_cast<char *>(name));
    id.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToRead = &id;
    request.nodesToReadSize = 1;
    UA_ReadResponse response = UA_Client_Service_read(client, request);
    UA_StatusCode status = response.responseHeader.serviceResult;
    if (status == UA_STATUSCODE_GOOD && response.resultsSize == 1)
        status = response.results[0].hasStatus ? response.results[0].status : UA_STATUSCODE_GOOD;
    UA_ReadResponse_clear(&response);
    return status;
}

TEST(OpcUaServer, AWriteForcesFromOpcUaAndALostDevicesInputsTurnUncertain) {
    host::Module module;
    std::string error;
    ASSERT_TRUE(host::load_module(kModule, module, error)) << error;
    const host::Manifest manifest = host::Manifest::builtin();
    const host::Variable *forced = manifest.find("IN_05");
    const host::Variable *bound = manifest.find("IN_00");
    const host::Variable *free_input = manifest.find("IN_02");
    ASSERT_TRUE(forced && bound && free_input);

    const auto state = std::filesystem::temp_directory_path() /
                       ("plc_host_opcua_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    host::opcua::ServerSettings settings;
    settings.address = {"127.0.0.1", 0};
    settings.writable = true;
    settings.trust_any = true;
    settings.state_dir = (state / "opcua").string();
    settings.period_ms = 10;
    settings.users.emplace();
    ASSERT_TRUE(settings.users->set("alice", "alice-secret", true, error)) << error;
    host::opcua::Server server(manifest, std::move(settings));
    ASSERT_TRUE(server.open(error)) << error;

    host::RunSettings run;
    run.period_ms = 10;
    host::Runner runner(module, manifest, run);
    host::DeviceHealth device;
    device.name = "127.0.0.1:1502 unit 1";
    device.connected = true;
    device.inputs = {bound->index};
    runner.devices().update(device);
    server.attach(runner);
    std::atomic<bool> stop{false};
    std::thread running([&] { runner.run([&](double) { return !stop.load(); }, 5); });

    const ClientIdentity id;
    // The client trusts the certificate the server made at its start.
    std::ifstream in(state / "opcua" / "server_cert.der", std::ios::binary);
    std::string server_der((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(server_der.empty());
    UA_ByteString server_cert{server_der.size(), reinterpret_cast<UA_Byte *>(server_der.data())};
    UA_ClientConfig config;
    std::memset(&config, 0, sizeof config);
    config.logging = UA_Log_Stdout_new(UA_LOGLEVEL_ERROR);
    UA_ClientConfig_setDefault(&config);
    EXPECT_EQ(UA_ClientConfig_setDefaultEncryption(&config, id.certificate, id.key, &server_cert, 1, nullptr, 0),
              UA_STATUSCODE_GOOD);
    config.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    config.securityPolicyUri = UA_STRING_ALLOC(kBasic256Sha256);
    UA_String_clear(&config.clientDescription.applicationUri);
    config.clientDescription.applicationUri = UA_STRING_ALLOC(kClientUri);
    UA_ClientConfig_setAuthenticationUsername(&config, "alice", "alice-secret");
    UA_Client *client = UA_Client_newWithConfig(&config);
    ASSERT_NE(client, nullptr);
    const UA_StatusCode connected = UA_Client_connect(client, server.endpoint().c_str());
    EXPECT_EQ(connected, UA_STATUSCODE_GOOD) << UA_StatusCode_name(connected);

    if (connected == UA_STATUSCODE_GOOD) {
        EXPECT_TRUE(eventually([&] { return status_of(client, "IN_00") == UA_STATUSCODE_GOOD; }));

        UA_Boolean on = true;
        UA_Variant value;
        UA_Variant_setScalar(&value, &on, &UA_TYPES[UA_TYPES_BOOLEAN]);
        EXPECT_EQ(UA_Client_writeValueAttribute(client, UA_NODEID_STRING(1, const_cast<char *>("IN_05")), &value),
                  UA_STATUSCODE_GOOD);
        const auto table = runner.session().force_table();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].index, forced->index);
        EXPECT_EQ(table[0].value, host::Bytes{1});
        EXPECT_EQ(table[0].origin.source, "opcua");
        EXPECT_TRUE(runner.session().is_forced(forced->index));

        device.connected = false;
        device.lost_since = runner.clock().seconds();
        runner.devices().update(device);
        EXPECT_TRUE(eventually([&] { return status_of(client, "IN_00") == UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE; }));
        EXPECT_EQ(status_of(client, "IN_02"), UA_STATUSCODE_GOOD);
        UA_Variant shown;
        UA_Variant_init(&shown);
        const std::string connected_id = "#Devices/" + device.name + "/Connected";
        EXPECT_TRUE(eventually([&] {
            UA_Variant_clear(&shown);
            return UA_Client_readValueAttribute(client, UA_NODEID_STRING(1, const_cast<char *>(connected_id.c_str())),
                                                &shown) == UA_STATUSCODE_GOOD &&
                   UA_Variant_hasScalarType(&shown, &UA_TYPES[UA_TYPES_BOOLEAN]) &&
                   !*static_cast<UA_Boolean *>(shown.data);
        }));
        UA_Variant_clear(&shown);

        device.connected = true;
        device.lost_since.reset();
        runner.devices().update(device);
        EXPECT_TRUE(eventually([&] { return status_of(client, "IN_00") == UA_STATUSCODE_GOOD; }));
        UA_Client_disconnect(client);
    }
    UA_Client_delete(client);
    stop = true;
    running.join();
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
}

}  // namespace
