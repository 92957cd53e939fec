// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/receivepoll.h"

#include "telemetryfakes.h"

#include <gtest/gtest.h>

namespace {

using sub::Field;
const Bytes kDepth14_5{0x10, 0x87, 0x2C, 0x01}; // current depth 14.5 m

class ReceivePollTest : public testing::Test {
protected:
    void tick(const Bytes& bytes = {}) { poll.tick(bytes); }
    void synchronise()
    {
        tick(kMarker);
        ASSERT_TRUE(poll.synced());
    }
    std::string buffer() const { return hexOf(poll.buffer()); }
    const std::string& depth() const { return sink.field(Field::CurrentDepth); }

    RecordingSink sink;
    RecordingLog log;
    sub::SelfTest selfTest{log};
    sub::ReceivePoll poll{sink, selfTest};
};

TEST_F(ReceivePollTest, NothingHappensBeforeTheMarker)
{
    tick(kDepth14_5);
    tick();
    EXPECT_FALSE(poll.synced());
    EXPECT_TRUE(poll.buffer().empty());
    EXPECT_EQ(sink.fieldWrites, 0);
}

// The marker begins at any byte of a read, and the records behind it are decoded at once.
class MarkerOffset : public ReceivePollTest, public testing::WithParamInterface<int> {};

TEST_P(MarkerOffset, SynchronisesAndDecodesTheRecordsBehindIt)
{
    const Bytes garbage(GetParam(), 0x00);
    tick(garbage + kMarker + kDepth14_5);
    EXPECT_TRUE(poll.synced());
    EXPECT_EQ(buffer(), "B38F8010872C01");
    EXPECT_EQ(depth(), " 14.5");
}

INSTANTIATE_TEST_SUITE_P(AnyByte, MarkerOffset, testing::Values(0, 1, 2, 3, 4, 7),
                         [](const auto& info) { return "garbage" + std::to_string(info.param); });

TEST_F(ReceivePollTest, MarkerSplitAcrossReadsSynchronises)
{
    tick({0x55, 0xB3, 0x8F});
    EXPECT_FALSE(poll.synced());
    tick(Bytes{0x80} + kDepth14_5);
    EXPECT_TRUE(poll.synced());
    EXPECT_EQ(buffer(), "B38F8010872C01");
    EXPECT_EQ(depth(), " 14.5");

    sub::ReceivePoll other{sink, selfTest};
    other.tick(Bytes{0xB3});
    other.tick(Bytes{0x8F});
    other.tick(Bytes{0x80});
    EXPECT_TRUE(other.synced());
    EXPECT_EQ(hexOf(other.buffer()), "B38F80");
}

TEST_F(ReceivePollTest, NoSynchronisationWithoutTheWholeMarkerOnByteBoundaries)
{
    tick({0x00, 0xB3, 0x8F});
    tick({0x00}); // the marker's last byte never came
    // 0B 38 F8 0x holds the marker's digits, but starting on a byte's second digit.
    tick({0x0B, 0x38, 0xF8, 0x01});
    tick({0xB3, 0x80, 0x8F});
    EXPECT_FALSE(poll.synced());
    EXPECT_TRUE(poll.buffer().empty());
}

TEST_F(ReceivePollTest, AccumulatesEveryReadAfterSynchronisation)
{
    synchronise();
    tick({0x05, 0x0A, 0xFF});
    tick();
    tick({0x00, 0x1A});
    EXPECT_EQ(buffer(), "B38F80050AFF001A");
}

TEST_F(ReceivePollTest, ARecordIsReadOnceInTheTickItArrivesAndItsValueStays)
{
    synchronise();
    tick(kDepth14_5);
    ASSERT_EQ(sink.readings.size(), 1u);
    EXPECT_EQ(sink.readings[0], (sub::Reading{Field::CurrentDepth, 1450, sink.ticks.back()}));

    // Nothing new: no reading, so a consumer can tell, and the field keeps its value.
    tick();
    tick();
    EXPECT_EQ(sink.readings.size(), 1u);
    EXPECT_EQ(depth(), " 14.5");
    EXPECT_EQ(sink.ticks.size(), 4u); // told of every tick all the same
    EXPECT_TRUE(poll.synced());
}

TEST_F(ReceivePollTest, ScanStartsBehindTheMarkerAndFindsLaterRecords)
{
    tick(kMarker + kMarker + kDepth14_5);
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(ReceivePollTest, RecordsAreOnlyReadWhereAByteBegins)
{
    // At its second digit this reads as id 10, kind 87, value 00F0: never sent.
    tick(kMarker + Bytes{0x01, 0x08, 0x7F, 0x00, 0x00});
    tick();
    EXPECT_EQ(sink.fieldWrites, 0);
}

TEST_F(ReceivePollTest, BufferOfCapSizeIsCutToItsTailAfterTheScan)
{
    synchronise();
    // 1021 filler bytes after the marker: 1024 bytes, still scanned, then cut.
    tick(Bytes(1020, 0x00) + Bytes{0x10});
    EXPECT_EQ(buffer(), "000010");
    EXPECT_TRUE(poll.synced());

    tick({0x87});
    tick({0x2C, 0x01});
    EXPECT_EQ(buffer(), "000010872C01");
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(ReceivePollTest, BufferJustUnderTheCapSurvives)
{
    synchronise();
    tick(Bytes(1020, 0x00)); // 1023 bytes
    EXPECT_EQ(poll.buffer().size(), 1023u);
}

TEST_F(ReceivePollTest, RecordStraddlingTheCapIsDecodedOnTheNextTick)
{
    synchronise();
    tick(Bytes(1018, 0x00) + Bytes{0x10, 0x87, 0x2C}); // ends three bytes into a record
    EXPECT_EQ(buffer(), "10872C");
    EXPECT_EQ(depth(), "");

    // The next read completes it and brings a marker and another record after it.
    tick(Bytes{0x01} + kMarker + Bytes{0x02, 0x87, 0xEF, 0x02});
    EXPECT_EQ(depth(), " 14.5");
    EXPECT_EQ(sink.field(Field::Motor2), " .4%");
}

TEST_F(ReceivePollTest, BufferWithoutMarkerIsScannedFromItsFirstByte)
{
    synchronise();
    tick(Bytes(1021, 0x00)); // cut to 000000
    tick(Bytes{0x00} + kDepth14_5);
    EXPECT_EQ(buffer().substr(0, 8), "00000000");
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(ReceivePollTest, LargestReadOnAFullBufferStaysWithinBounds)
{
    synchronise();
    tick(Bytes(1020, 0x00));
    tick(Bytes(1024, 0x87));
    EXPECT_EQ(poll.buffer().size(), sub::ReceivePoll::kCapTail);
    for (int i = 0; i < 10; ++i) tick(Bytes(97, 0x87));
    EXPECT_LT(poll.buffer().size(), sub::ReceivePoll::kCap);
}

} // namespace
