#include <gtest/gtest.h>

#include <mosquitto.h>

namespace {

class DepsMosquitto : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mosquitto_lib_init(), MOSQ_ERR_SUCCESS); }
    void TearDown() override { mosquitto_lib_cleanup(); }
};

TEST_F(DepsMosquitto, IsTheVersionTwoClient) {
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(LIBMOSQUITTO_MAJOR, major);
}

// What an edge node sets up before it connects: MQTT 5, a will (its death
// message), and the library's own network thread, which both targets' builds
// have.
TEST_F(DepsMosquitto, ClientSetsUpAndRunsItsThread) {
    mosquitto *client = mosquitto_new("plc-deps-test", true, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), MOSQ_ERR_SUCCESS);
    const char death[] = {0x08, 0x00};
    EXPECT_EQ(mosquitto_will_set(client, "spBv1.0/G/NDEATH/N", sizeof death, death, 1, false), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_will_set(client, "bad/#/topic", 0, nullptr, 1, false), MOSQ_ERR_INVAL);
    EXPECT_EQ(mosquitto_loop_start(client), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_stop(client, true), MOSQ_ERR_SUCCESS);
    mosquitto_destroy(client);
}

// PLC_MOSQUITTO_TLS tells the tool whether mqtts:// can work on this target:
// a library without TLS answers every TLS call with "not supported", one with
// TLS checks the CA file it is given.
TEST_F(DepsMosquitto, TlsIsThereExactlyWhereTheBuildSaysSo) {
    mosquitto *client = mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(client, nullptr);
    const int rc = mosquitto_tls_set(client, "no-such-ca-file.pem", nullptr, nullptr, nullptr, nullptr);
#if PLC_MOSQUITTO_TLS
    EXPECT_EQ(rc, MOSQ_ERR_INVAL);
#else
    EXPECT_EQ(rc, MOSQ_ERR_NOT_SUPPORTED);
#endif
    mosquitto_destroy(client);
}

}  // namespace
