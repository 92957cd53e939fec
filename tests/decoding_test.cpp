// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"
#include "telemetry/numberforms.h"

#include "sessionfixture.h"

#include <gtest/gtest.h>

namespace {

using sub::Field;

// One record of four bytes (id, kind, then the raw value, low byte first) and what it must read
// as.
struct DecodeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores, as GoogleTest demands.
    const char* name;
    Bytes record;
    std::optional<Field> field; // none: no field changes
    // Not looked at when the field is none.
    const char* text;
};

class DecodeRecord : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecord, GivesItsFieldAValueShownInItsNumberForm)
{
    const DecodeCase& c = GetParam();
    // first<4>() needs at least four bytes in the record. The 7 is an arbitrary tick, there to be
    // found again in the reading.
    const auto reading = sub::decode(sub::Record::parse(std::span(c.record).first<4>()), 7);
    // A record that names no field must give no reading at all, and the case ends here, as there
    // is nothing to dereference below.
    if (!c.field) {
        EXPECT_FALSE(reading);
        return;
    }
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->field, *c.field);
    EXPECT_EQ(reading->tick, 7u);
    // The form depends on the field: a percentage for motors, spaced for the current depth, plain
    // for the target depth.
    EXPECT_EQ(sub::fieldText(reading->field, reading->value), c.text);
}

// Motors read 0.4% a step from 750: 84 03 is 0x0384 = 900, and (900 - 750) * 0.4 = 60%. The
// current depth is (raw - 10) / 20, so 2C 01 = 300 gives 14.5 m, while the target depth is raw /
// 20 and gives 15 m.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, DecodeRecord,
    testing::Values(
        DecodeCase{"motor1_60", {0x01, 0x87, 0x84, 0x03}, Field::Motor1, " 60%"},
        DecodeCase{"motor5_0", {0x05, 0x87, 0xEE, 0x02}, Field::Motor5, " 0%"},
        DecodeCase{"motor2_point4", {0x02, 0x87, 0xEF, 0x02}, Field::Motor2, " .4%"},
        DecodeCase{"motor6_minusPoint4", {0x06, 0x87, 0xED, 0x02}, Field::Motor6, "-.4%"},
        DecodeCase{"motor8_lowest", {0x08, 0x87, 0x00, 0x00}, Field::Motor8, "-300%"},
        // Motor values are unsigned: the top bit set is no negative figure.
        DecodeCase{"motor3_below_top_bit", {0x03, 0x87, 0xFF, 0x7F}, Field::Motor3, " 12806.8%"},
        DecodeCase{"motor4_top_bit_unsigned", {0x04, 0x87, 0x00, 0x80}, Field::Motor4, " 12807.2%"},
        DecodeCase{"motor7_highest", {0x07, 0x87, 0xFF, 0xFF}, Field::Motor7, " 25914%"},
        // Depths are signed.
        DecodeCase{"depth_14_5", {0x10, 0x87, 0x2C, 0x01}, Field::CurrentDepth, " 14.5"},
        DecodeCase{"depth_point05", {0x10, 0x87, 0x0B, 0x00}, Field::CurrentDepth, " .05"},
        DecodeCase{"depth_raw0", {0x10, 0x87, 0x00, 0x00}, Field::CurrentDepth, "-.5"},
        DecodeCase{"depth_signed", {0x10, 0x87, 0xFF, 0xFF}, Field::CurrentDepth, "-.55"},
        DecodeCase{"depth_60", {0x10, 0x87, 0xBA, 0x04}, Field::CurrentDepth, " 60"},
        DecodeCase{"depth_lowest", {0x10, 0x87, 0x00, 0x80}, Field::CurrentDepth, "-1638.9"},
        // The target depth of a raw value reads half a metre more than the current depth.
        DecodeCase{"target_15", {0x10, 0x86, 0x2C, 0x01}, Field::TargetDepth, "15"},
        DecodeCase{"target_id00", {0x00, 0x86, 0x09, 0x00}, Field::TargetDepth, "0.45"},
        DecodeCase{"target_id55", {0x55, 0x86, 0x00, 0x00}, Field::TargetDepth, "0"},
        DecodeCase{"target_60_5", {0x10, 0x86, 0xBA, 0x04}, Field::TargetDepth, "60.5"},
        DecodeCase{"target_signed", {0x10, 0x86, 0xFF, 0xFF}, Field::TargetDepth, "-0.05"},
        DecodeCase{"target_lowest", {0x10, 0x86, 0x00, 0x80}, Field::TargetDepth, "-1638.4"},
        DecodeCase{"target_id87", {0x87, 0x86, 0x14, 0x00}, Field::TargetDepth, "1"},
        // Kind-87 ids other than 01 to 08 and 10 change nothing; kind 86 takes any id.
        DecodeCase{"id09", {0x09, 0x87, 0x2C, 0x01}, std::nullopt, ""},
        DecodeCase{"id00", {0x00, 0x87, 0x2C, 0x01}, std::nullopt, ""},
        DecodeCase{"id11", {0x11, 0x87, 0x2C, 0x01}, std::nullopt, ""},
        DecodeCase{"id0A", {0x0A, 0x87, 0x2C, 0x01}, std::nullopt, ""},
        DecodeCase{"selftest_kind", {0x10, 0x85, 0x01, 0x00}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator writes from the same wire columns the decoder reads: whatever value a raw value
// reads, the record sent for that value carries the same raw value, at both ends of either
// signedness and where the top bit turns.
TEST(EncodeRecord, SendsWhatTheDecoderReadsForEveryField)
{
    for (const sub::FieldRow& row : sub::kFieldTable) {
        // 0x02EE (750) is a motor's zero and 0x000A (10) the current depth's.
        for (const std::uint16_t raw : {0x0000, 0x0001, 0x000A, 0x02EE, 0x7FFF, 0x8000, 0xFFFF}) {
            SCOPED_TRACE(std::string(row.key) + " raw " + std::to_string(raw));
            // valueOf gives hundredths, encode takes whole units. Many such quotients have no
            // exact binary form (a motor's raw 1 is -299.6%), so an encode that cut off instead of
            // rounding could land a step away.
            const sub::Record sent = sub::encode(row.field, static_cast<double>(sub::valueOf(row.wire, raw)) / 100);
            EXPECT_EQ(sent.bytes(), sub::recordOf(row.field, raw).bytes());
            // Equal bytes alone would not show that the id and kind lead back to this field;
            // decoding does.
            const auto reading = sub::decode(sent, 0);
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->field, row.field);
        }
    }
}

// Spaced puts a blank where a minus would stand and drops the zero before the point; plain does
// neither. Both drop trailing zeros after the point (1450 is 14.5) but keep those that count: -5
// is -.05, and 6000 is 60.
TEST(NumberForms, SpacedAndPlainFromHundredths)
{
    const struct {
        sub::Hundredths hundredths;
        const char* spaced;
        const char* plain;
    } cases[] = {
        {0, " 0", "0"},           {6000, " 60", "60"},         {1450, " 14.5", "14.5"},
        {40, " .4", "0.4"},       {-50, "-.5", "-0.5"},        {-30000, "-300", "-300"},
        {1280680, " 12806.8", "12806.8"}, {45, " .45", "0.45"}, {-5, "-.05", "-0.05"},
        {6050, " 60.5", "60.5"},  {100, " 1", "1"},            {2591400, " 25914", "25914"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sub::spacedNumber(c.hundredths), c.spaced) << c.hundredths;
        EXPECT_EQ(sub::plainNumber(c.hundredths), c.plain) << c.hundredths;
    }
}

class DecodingThroughTheStream : public testing::Test, protected SessionOnFakePort {
protected:
    // The marker has a tick to itself, so the bytes of each test start with a record's id.
    void SetUp() override { tick(kMarker); }
};

TEST_F(DecodingThroughTheStream, LastRecordForAFieldWins)
{
    // Two current depths in one tick, 300 and then 301: (301 - 10) / 20 = 14.55 is the one shown.
    tick(Bytes{0x10, 0x87, 0x2C, 0x01, 0x10, 0x87, 0x2D, 0x01, 0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(sink.field(Field::CurrentDepth), " 14.55");
    EXPECT_EQ(sink.readings.size(), 2u); // one a field and tick
    // 299 is lower than what is shown, so the latest wins and not the greatest. Motor 1, without a
    // record in this tick, keeps its 60%.
    tick(Bytes{0x10, 0x87, 0x2B, 0x01});
    EXPECT_EQ(sink.field(Field::CurrentDepth), " 14.45");
    EXPECT_EQ(sink.field(Field::Motor1), " 60%");
}

TEST_F(DecodingThroughTheStream, EachMotorTakesItsOwnRecord)
{
    Bytes stream;
    // A different value for each motor, so that swapped fields show: motor 3 gets 825, and 75 *
    // 0.4 = 30%.
    for (std::uint8_t m = 1; m <= sub::kMotorCount; ++m)
        stream = stream + recordBytes(m, sub::RecordKind::Measurement, std::uint16_t(750 + 25u * m)); // m * 10 %
    tick(stream);
    for (int m = 1; m <= sub::kMotorCount; ++m)
        EXPECT_EQ(sink.field(sub::motorField(m)), " " + std::to_string(10 * m) + "%");
}

TEST_F(DecodingThroughTheStream, RecordSplitAcrossTicksIsShownOnlyWhenWhole)
{
    // What a half record would show if its missing bytes were taken as zero: a motor's raw 0 is
    // -300%, and a depth's lone 0x2C (44) is 1.7 m.
    const struct {
        const char* name;
        Bytes first, second;
    } splits[] = {
        {"no value bytes yet: never -300%", {0x08, 0x87}, {0x84, 0x03}},
        {"low byte only: never -.5 or a low-byte figure", {0x10, 0x87, 0x2C}, {0x01}},
        {"target without value: never 0", {0x10, 0x86}, {0x2C, 0x01}},
        {"id alone", {0x10}, {0x87, 0x0B, 0x00}},
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(split.name);
        // A session for each split, so that neither bytes left over nor the count of writes
        // carries on to the next.
        SessionOnFakePort fresh;
        fresh.tick(kMarker);
        fresh.tick(split.first);
        EXPECT_EQ(fresh.sink.fieldWrites, 0);
        fresh.tick(split.second);
        // Exactly one write: the two parts join into a single record, as 10 and 87 0B 00 do into a
        // depth of .05.
        EXPECT_EQ(fresh.sink.fieldWrites, 1);
    }
}

} // namespace
