// The Sparkplug B payload codec, the IEC values as metrics and back, and the
// broker and tuning settings, without a broker.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/mqtt/iec_metric.h"
#include "host/mqtt/settings.h"
#include "host/mqtt/sparkplug.h"

namespace host::mqtt {
namespace {

Bytes image_of(Type type, const std::string &literal) {
    std::string error;
    auto image = parse_value(type, literal, error);
    EXPECT_TRUE(image) << literal << ": " << error;
    return image.value_or(Bytes{});
}

TEST(Sparkplug, APayloadOfEveryKindOfValueComesBackAsItWent) {
    Payload p;
    p.timestamp = 1700000000123;
    p.seq = 255;
    const std::vector<std::pair<Type, std::string>> values = {
        {Type::BOOL, "TRUE"}, {Type::SINT, "-128"}, {Type::INT, "-2"}, {Type::DINT, "-2147483648"}, {Type::LINT, "-9000000000"}, {Type::USINT, "255"}, {Type::WORD, "16#FFFF"}, {Type::DWORD, "16#FFFFFFFF"}, {Type::ULINT, "18446744073709551615"}, {Type::REAL, "-1.5"}, {Type::LREAL, "2.25e300"}, {Type::TIME, "T#-1.5s"}, {Type::STRING, "'it$'s $$5'"}};
    uint64_t alias = 0;
    for (const auto &[type, literal] : values) {
        Metric m;
        m.alias = alias++;
        m.timestamp = 946684800000 + alias;
        m.historical = alias % 2 == 0;
        set_value(m, type, image_of(type, literal).data());
        p.metrics.push_back(m);
    }
    p.metrics.push_back(metric_u64("bdSeq", 7));
    Metric null_metric;
    null_metric.name = "gone";
    null_metric.is_null = true;
    null_metric.has_datatype = true;
    null_metric.datatype = DataType::Int16;
    p.metrics.push_back(null_metric);

    const auto back = decode(encode(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timestamp, p.timestamp);
    EXPECT_EQ(back->seq, p.seq);
    ASSERT_EQ(back->metrics.size(), p.metrics.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const Metric &a = p.metrics[i], &b = back->metrics[i];
        EXPECT_EQ(b.alias, a.alias);
        EXPECT_EQ(b.timestamp, a.timestamp);
        EXPECT_EQ(b.historical, a.historical);
        EXPECT_EQ(b.datatype, a.datatype) << values[i].second;
        EXPECT_EQ(b.value.bits, a.value.bits) << values[i].second;
        EXPECT_EQ(b.value.real, a.value.real) << values[i].second;
        EXPECT_EQ(b.value.flag, a.value.flag);
        EXPECT_EQ(b.value.text, a.value.text);
    }
    EXPECT_EQ(back->metrics[1].as_signed(), -128);
    EXPECT_EQ(back->metrics[3].as_signed(), -2147483648LL);
    EXPECT_EQ(back->metrics[11].as_signed(), -1500);  // TIME in milliseconds
    EXPECT_EQ(back->metrics[12].value.text, "it's $5");
    EXPECT_EQ(back->metrics[13].name, "bdSeq");
    EXPECT_TRUE(back->metrics[14].is_null);
    EXPECT_FALSE(decode(std::string("\x12\x05\x0a", 3)));
}

TEST(Sparkplug, TopicsAndHostStates) {
    EXPECT_EQ(node_topic("G", "NBIRTH", "n1"), "spBv1.0/G/NBIRTH/n1");
    const auto t = parse_topic("spBv1.0/G/DDATA/n1/dev");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->device, "dev");
    EXPECT_FALSE(parse_topic("spBv1.0/STATE/host"));
    EXPECT_FALSE(parse_topic("spAv1.0/G/NDATA/n"));
    const auto state = parse_state_message(state_message(true, 42));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->online);
    EXPECT_EQ(state->timestamp, 42u);
    EXPECT_FALSE(parse_state_message("{\"online\": 1}"));
    EXPECT_FALSE(parse_state_message("not json"));
    EXPECT_FALSE(valid_topic_level("a/b"));
    EXPECT_FALSE(valid_topic_level(""));
    EXPECT_TRUE(valid_topic_level("cell 1"));
}

// A written metric goes through the same literal check as every writer.
TEST(Sparkplug, WrittenMetricsBecomeLiteralsThatTheTypeChecks) {
    auto metric = [](DataType t, uint64_t bits, double real = 0, std::string text = "") {
        Metric m;
        m.datatype = t;
        m.has_datatype = m.has_value = true;
        m.value.bits = bits;
        m.value.real = real;
        m.value.flag = bits != 0;
        m.value.text = std::move(text);
        return m;
    };
    struct Case {
        Type type;
        Metric metric;
        const char *image;  // the value as format_value shows it; nullptr: refused
    };
    const std::vector<Case> cases = {
        {Type::BOOL, metric(DataType::Boolean, 1), "TRUE"},
        {Type::INT, metric(DataType::Int32, 0xFFFFFFFE), "-2"},
        {Type::INT, metric(DataType::Int32, 70000), nullptr},
        {Type::USINT, metric(DataType::Int8, 0xFF), nullptr},  // -1 has no place in an unsigned type
        {Type::DWORD, metric(DataType::UInt32, 0xDEADBEEF), "16#DEADBEEF"},
        {Type::REAL, metric(DataType::Double, 0, 0.5), "0.5"},
        {Type::REAL, metric(DataType::Int32, 3), "3"},
        {Type::TIME, metric(DataType::Int64, 2500), "T#2.5s"},
        {Type::TIME, metric(DataType::Double, 0, 1.5), nullptr},
        {Type::STRING, metric(DataType::String, 0, 0, "a'b$"), "'a$'b$$'"},
        {Type::STRING, metric(DataType::Int32, 5), nullptr},
        {Type::INT, metric(DataType::String, 0, 0, "5"), nullptr},
    };
    for (const Case &c : cases) {
        std::string error;
        auto literal = literal_for(c.type, c.metric, error);
        auto image = literal ? parse_value(c.type, *literal, error) : std::nullopt;
        if (!c.image) {
            EXPECT_FALSE(image) << type_name(c.type) << " took " << literal.value_or("?");
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(image) << type_name(c.type) << ": " << error;
            EXPECT_EQ(format_value(c.type, image->data()), c.image);
        }
    }
}

TEST(Settings, BrokerAddresses) {
    struct Case {
        const char *text;
        const char *shown;  // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"mqtt://broker", "mqtt://broker:1883"},
        {"mqtt://10.0.0.1:1884/", "mqtt://10.0.0.1:1884"},
        {"mqtt://[::1]:1885", "mqtt://[::1]:1885"},
        {"mqtt://user:pw@host", nullptr},
        {"mqtt://host:", nullptr},
        {"mqtt://host:70000", nullptr},
        {"mqtt://", nullptr},
        {"http://host", nullptr},
        {"mqtt://[::1", nullptr},
    };
    for (const Case &c : cases) {
        std::string error;
        auto url = parse_broker_url(c.text, error);
        if (c.shown) {
            ASSERT_TRUE(url) << c.text << ": " << error;
            EXPECT_EQ(url->text(), c.shown);
        } else {
            EXPECT_FALSE(url) << c.text;
        }
    }
    std::string error;
    auto tls = parse_broker_url("mqtts://host", error);
    EXPECT_EQ(tls.has_value(), tls_available()) << error;
    if (tls)
        EXPECT_EQ(tls->port, 8883);
    else
        EXPECT_NE(error.find("no TLS"), std::string::npos);
}

TEST(Settings, TuningFileAndCredentials) {
    const Manifest manifest = Manifest::builtin();
    const std::string path = testing::TempDir() + "tuning.txt";
    auto tuning_of = [&](const std::string &text, std::string &error) {
        std::ofstream(path) << text;
        return read_node_tuning(path, manifest, error);
    };
    std::string error;
    auto tuning = tuning_of("# a comment\npublish-period 20ms\nbuffer 500\ndata-qos 1\ndeadband output_rest 0.25\n",
                            error);
    ASSERT_TRUE(tuning) << error;
    EXPECT_DOUBLE_EQ(*tuning->publish_period_s, 0.02);
    EXPECT_EQ(tuning->buffer, 500u);
    EXPECT_EQ(tuning->data_qos, 1);
    EXPECT_EQ(tuning->deadband.at(manifest.find("OUTPUT_REST")->index), 0.25);
    for (const char *bad : {"buffer 0\n", "buffer 1.5\n", "data-qos 2\n", "deadband MODE 1\n", "deadband NOPE 1\n",
                            "deadband OUTPUT_REST -1\n", "publish-period 0\n", "colour blue\n", "buffer 5 6\n"}) {
        error.clear();
        EXPECT_FALSE(tuning_of(bad, error)) << bad;
        EXPECT_NE(error.find(":1: "), std::string::npos) << error;
    }

    const std::string creds = testing::TempDir() + "creds.txt";
    std::ofstream(creds, std::ios::binary) << "plant\r\npass word\r\r\n";
    auto c = read_credentials(creds, error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->username, "plant");
    EXPECT_EQ(c->password, "pass word");
    std::ofstream(creds) << "\nsecret\n";
    error.clear();
    EXPECT_FALSE(read_credentials(creds, error));
    EXPECT_EQ(error.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace host::mqtt
