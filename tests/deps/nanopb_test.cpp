#include <gtest/gtest.h>

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "probe.pb.h"

namespace {

// The wire bytes of Probe{timestamp: 1700000000000, items: [{name: "a",
// int_value: 5}, {alias: 2, string_value: "on"}], seq: 255}, worked out by
// hand from the protobuf encoding rules.
const std::vector<uint8_t> kWire = {
    0x08, 0x80, 0xd0, 0x95, 0xff, 0xbc, 0x31,      // 1: varint 1700000000000
    0x12, 0x05, 0x0a, 0x01, 'a', 0x50, 0x05,       // 2: {1: "a", 10: 5}
    0x12, 0x06, 0x10, 0x02, 0x7a, 0x02, 'o', 'n',  // 2: {2: 2, 15: "on"}
    0x18, 0xff, 0x01,                              // 3: varint 255
};

Probe make_probe() {
    Probe p = Probe_init_zero;
    p.has_timestamp = true;
    p.timestamp = 1700000000000ULL;
    p.items_count = 2;
    p.items[0].has_name = true;
    std::strcpy(p.items[0].name, "a");
    p.items[0].which_value = Probe_Item_int_value_tag;
    p.items[0].value.int_value = 5;
    p.items[1].has_alias = true;
    p.items[1].alias = 2;
    p.items[1].which_value = Probe_Item_string_value_tag;
    std::strcpy(p.items[1].value.string_value, "on");
    p.has_seq = true;
    p.seq = 255;
    return p;
}

TEST(DepsNanopb, EncodesTheProtobufWireFormat) {
    Probe p = make_probe();
    uint8_t buf[Probe_size];
    pb_ostream_t out = pb_ostream_from_buffer(buf, sizeof buf);
    ASSERT_TRUE(pb_encode(&out, Probe_fields, &p)) << PB_GET_ERROR(&out);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + out.bytes_written), kWire);
}

TEST(DepsNanopb, DecodesWhatItEncodes) {
    Probe p = Probe_init_zero;
    pb_istream_t in = pb_istream_from_buffer(kWire.data(), kWire.size());
    ASSERT_TRUE(pb_decode(&in, Probe_fields, &p)) << PB_GET_ERROR(&in);
    EXPECT_EQ(p.timestamp, 1700000000000ULL);
    ASSERT_EQ(p.items_count, 2u);
    EXPECT_STREQ(p.items[0].name, "a");
    ASSERT_EQ(p.items[0].which_value, Probe_Item_int_value_tag);
    EXPECT_EQ(p.items[0].value.int_value, 5u);
    EXPECT_FALSE(p.items[1].has_name);
    EXPECT_EQ(p.items[1].alias, 2u);
    ASSERT_EQ(p.items[1].which_value, Probe_Item_string_value_tag);
    EXPECT_STREQ(p.items[1].value.string_value, "on");
    EXPECT_EQ(p.seq, 255u);
}

TEST(DepsNanopb, RefusesBrokenAndOversizedInput) {
    // Cut inside the second item.
    Probe p = Probe_init_zero;
    pb_istream_t cut = pb_istream_from_buffer(kWire.data(), 17);
    EXPECT_FALSE(pb_decode(&cut, Probe_fields, &p));

    // A fifth item where the message holds four.
    std::vector<uint8_t> many;
    for (int i = 0; i < 5; ++i) {
        many.insert(many.end(), {0x12, 0x02, 0x50, 0x01});
    }
    Probe q = Probe_init_zero;
    pb_istream_t in = pb_istream_from_buffer(many.data(), many.size());
    EXPECT_FALSE(pb_decode(&in, Probe_fields, &q));
}

}  // namespace
