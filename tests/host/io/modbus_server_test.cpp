// The Modbus server against the real module, with libmodbus as its client:
// what a write does to the debug session, which no client can see.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <string>

#include "host/io/io_map.h"
#include "host/io/modbus_server.h"
#include "host/module/manifest.h"
#include "host/module/module.h"
#include "host/run/runner.h"

namespace {

#if defined(_WIN32)
const char *const kModule = PLC_MODULE_NAME;  // copied beside the test program
#else
const char *const kModule = PLC_MODULE_PATH;
#endif

TEST(ModbusServer, OneWriteOverTwoVariablesReachesTheModuleAsOneRequest) {
    host::Module module;
    std::string error;
    ASSERT_TRUE(host::load_module(kModule, module, error)) << error;
    const host::Manifest manifest = host::Manifest::builtin();
    const host::Variable *in_09 = manifest.find("IN_09");
    const host::Variable *in_10 = manifest.find("IN_10");
    ASSERT_TRUE(in_09 && in_10);

    host::RunSettings settings;
    settings.period_ms = 5;
    settings.duration_ns = int64_t{30} * 1000000000;  // only a hung module gets this far
    host::Runner runner(module, manifest, settings);
    host::io::IoLog log;
    host::io::ServerOptions options;
    options.port = 0;
    options.writable = true;
    host::io::ModbusServer server(host::io::default_server_map(manifest), options, log);
    ASSERT_TRUE(server.open(error)) << error;
    runner.add_service([&] { server.start(runner); }, [&] { server.stop(); });

    // The default map puts IN_09 and IN_10 at coils 9 and 10: one request
    // writes both.
    bool written = false;
    uint64_t before = 0;
    std::string failure;
    runner.run(
        [&](double) {
            if (!written) {
                if (!runner.latest()) return true;  // the server answers "busy" until the first snapshot
                before = runner.session().requests();
                modbus_t *client = modbus_new_tcp("127.0.0.1", server.port());
                const uint8_t bits[2] = {1, 1};
                const bool ok = client && modbus_connect(client) == 0 && modbus_write_bits(client, 9, 2, bits) == 2;
                if (!ok) failure = std::string("the write failed: ") + modbus_strerror(errno);
                if (client) {
                    modbus_close(client);
                    modbus_free(client);
                }
                written = true;
                return ok;
            }
            const auto snap = runner.latest();
            return !(snap && snap->forced.count(in_09->index) && snap->forced.count(in_10->index));
        },
        5);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(runner.session().requests() - before, 1u);
}

}  // namespace
