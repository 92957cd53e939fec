/*
 * Checks that telemetry records of four bytes come out as the right text in the right display
 * field. A record is an id, a kind and a 16-bit value with its low byte first. The table-driven
 * tests hand single records straight to the decoder, and the number forms are tested apart from
 * it. The fixture tests send bytes through a poll that has already been given the marker, so they
 * also cover several records in a tick and a record cut between ticks. The recording display keeps
 * the last text for a field and counts the writes.
 */
#include "telemetry/decoder.h"
#include "telemetry/numberforms.h"
#include "telemetry/receivepoll.h"

#include "recordingdisplay.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    Bytes record;
    // Fields are numbered 1 for the current depth, 2 for the target depth and 3 to 10 for motors 1
    // to 8, so motor m is field m + 2.
    int field; // 0: no field changes
    const char* text;
};

class DecodeRecord : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecord, WritesItsFieldInItsNumberForm)
{
    RecordingDisplay display;
    sub::decodeRecord(display, hexOf(GetParam().record));
    // A record that changes nothing has no text to compare, so the count of writes is the whole
    // check and the test returns before it looks up a field.
    if (GetParam().field == 0) {
        EXPECT_EQ(display.fieldWrites, 0);
        return;
    }
    EXPECT_EQ(display.fieldWrites, 1);
    EXPECT_EQ(display.fields.at(GetParam().field), GetParam().text) << hexOf(GetParam().record);
}

// A motor shows (raw - 750) * 0.4 %: bytes 84 03 are 0x0384 = 900, and 150 * 0.4 = 60 %. The
// current depth is (raw - 10) / 20 m: 2C 01 is 300, so 14.5. The target depth is raw / 20 m, so
// the same 300 gives 15.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, DecodeRecord,
    testing::Values(
        DecodeCase{{0x01, 0x87, 0x84, 0x03}, 3, " 60%"},
        DecodeCase{{0x05, 0x87, 0xEE, 0x02}, 7, " 0%"},
        DecodeCase{{0x02, 0x87, 0xEF, 0x02}, 4, " .4%"},
        DecodeCase{{0x06, 0x87, 0xED, 0x02}, 8, "-.4%"},
        DecodeCase{{0x08, 0x87, 0x00, 0x00}, 10, "-300%"},
        // Motor values are unsigned: the top bit set is no negative figure.
        DecodeCase{{0x03, 0x87, 0xFF, 0x7F}, 5, " 12806.8%"},
        DecodeCase{{0x04, 0x87, 0x00, 0x80}, 6, " 12807.2%"},
        DecodeCase{{0x07, 0x87, 0xFF, 0xFF}, 9, " 25914%"},
        // Depths are signed.
        DecodeCase{{0x10, 0x87, 0x2C, 0x01}, 1, " 14.5"},
        DecodeCase{{0x10, 0x87, 0x0B, 0x00}, 1, " .05"},
        DecodeCase{{0x10, 0x87, 0x00, 0x00}, 1, "-.5"},
        DecodeCase{{0x10, 0x87, 0xFF, 0xFF}, 1, "-.55"},
        DecodeCase{{0x10, 0x87, 0xBA, 0x04}, 1, " 60"},
        DecodeCase{{0x10, 0x87, 0x00, 0x80}, 1, "-1638.9"},
        // The target depth of a raw value reads half a metre more than the current depth.
        DecodeCase{{0x10, 0x86, 0x2C, 0x01}, 2, "15"},
        DecodeCase{{0x00, 0x86, 0x09, 0x00}, 2, "0.45"},
        DecodeCase{{0x55, 0x86, 0x00, 0x00}, 2, "0"},
        DecodeCase{{0x10, 0x86, 0xBA, 0x04}, 2, "60.5"},
        DecodeCase{{0x10, 0x86, 0xFF, 0xFF}, 2, "-0.05"},
        DecodeCase{{0x10, 0x86, 0x00, 0x80}, 2, "-1638.4"},
        // Kind-87 ids other than 01 to 08 and 10 change nothing; kind 86 takes any id.
        DecodeCase{{0x09, 0x87, 0x2C, 0x01}, 0, ""},
        DecodeCase{{0x00, 0x87, 0x2C, 0x01}, 0, ""},
        DecodeCase{{0x11, 0x87, 0x2C, 0x01}, 0, ""},
        DecodeCase{{0x0A, 0x87, 0x2C, 0x01}, 0, ""},
        DecodeCase{{0x87, 0x86, 0x14, 0x00}, 2, "1"},
        DecodeCase{{0x10, 0x85, 0x01, 0x00}, 0, ""}));

// The spaced form puts a blank where a minus sign would stand and drops the zero before the point,
// so 40 gives a blank and .4. The plain form has no blank and keeps the zero, 0.4. Both drop zeros
// at the end: 1450 ends in .5 and 6000 has no point.
TEST(NumberForms, SpacedAndPlainFromHundredths)
{
    const struct {
        std::int64_t hundredths;
        const char* spaced;
        const char* plain;
    } cases[] = {
        {0, " 0", "0"},           {6000, " 60", "60"},         {1450, " 14.5", "14.5"},
        {40, " .4", "0.4"},       {-50, "-.5", "-0.5"},        {-30000, "-300", "-300"},
        {1280680, " 12806.8", "12806.8"}, {45, " .45", "0.45"}, {-5, "-.05", "-0.05"},
        {6050, " 60.5", "60.5"},  {100, " 1", "1"},            {2591400, " 25914", "25914"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sub::spacedNumber(c.hundredths).view(), c.spaced) << c.hundredths;
        EXPECT_EQ(sub::plainNumber(c.hundredths).view(), c.plain) << c.hundredths;
    }
}

class DecodingThroughThePoll : public testing::Test {
protected:
    void SetUp() override { poll.tick(Bytes{0xB3, 0x8F, 0x80}); }

    RecordingDisplay display;
    sub::ReceivePoll poll{display};
};

TEST_F(DecodingThroughThePoll, LastRecordForAFieldWins)
{
    // Two depths arrive in one tick, raw 300 (14.5) and then raw 1210 (60), and the later one must
    // stay. The motor record after them must still be read.
    poll.tick(Bytes{0x10, 0x87, 0x2C, 0x01, 0x10, 0x87, 0xBA, 0x04, 0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(display.fields[1], " 60");
    poll.tick(Bytes{0x10, 0x87, 0x0B, 0x00});
    EXPECT_EQ(display.fields[1], " .05");
    // Motor 1 had no record in the second tick, so its text stays as it was.
    EXPECT_EQ(display.fields[3], " 60%");
}

TEST_F(DecodingThroughThePoll, EachMotorTakesItsOwnRecord)
{
    Bytes stream;
    for (std::uint8_t m = 1; m <= 8; ++m) {
        // For m = 1 the raw value is 775, and (775 - 750) * 0.4 = 10 %.
        const unsigned raw = 750 + 25u * m; // m * 10 %
        stream.insert(stream.end(), {m, 0x87, std::uint8_t(raw & 0xFF), std::uint8_t(raw >> 8)});
    }
    poll.tick(stream);
    for (int m = 1; m <= 8; ++m) EXPECT_EQ(display.fields[m + 2], " " + std::to_string(10 * m) + "%");
}

TEST_F(DecodingThroughThePoll, RecordSplitAcrossTicksIsShownOnlyWhenWhole)
{
    const Bytes records[][2] = {
        {{0x08, 0x87}, {0x84, 0x03}},       // no value bytes yet: never [-300%]
        {{0x10, 0x87, 0x2C}, {0x01}},        // low byte only: never [-.5] or a low-byte figure
        {{0x10, 0x86}, {0x2C, 0x01}},        // never [0]
        {{0x10}, {0x87, 0x0B, 0x00}},
    };
    for (const auto& parts : records) {
        // A new display and poll for each split, so that the counts start at 0 and no bytes are
        // left over from the split before.
        RecordingDisplay fresh;
        sub::ReceivePoll p{fresh};
        p.tick(Bytes{0xB3, 0x8F, 0x80});
        p.tick(parts[0]);
        EXPECT_EQ(fresh.fieldWrites, 0) << hexOf(parts[0]);
        p.tick(parts[1]);
        EXPECT_EQ(fresh.fieldWrites, 1) << hexOf(parts[0]);
    }
}

} // namespace
