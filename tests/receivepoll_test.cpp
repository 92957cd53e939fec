#include "telemetry/receivepoll.h"

#include "recordingdisplay.h"

#include <gtest/gtest.h>

namespace {

const Bytes kMarker{0xB3, 0x8F, 0x80};
const Bytes kDepth14_5{0x10, 0x87, 0x2C, 0x01}; // current depth 14.5 m

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReceivePollTest : public testing::Test {
protected:
    void tick(const Bytes& bytes = {}) { poll.tick(bytes); }
    void synchronise()
    {
        tick(kMarker);
        ASSERT_TRUE(poll.synced());
    }

    RecordingDisplay display;
    sub::ReceivePoll poll{display};
};

TEST_F(ReceivePollTest, NothingHappensBeforeTheMarker)
{
    tick(kDepth14_5);
    tick();
    EXPECT_FALSE(poll.synced());
    EXPECT_TRUE(poll.recvhex().empty());
    EXPECT_EQ(display.fieldWrites, 0);
}

// The marker begins at any byte of a read, and the records behind it are decoded at once.
class MarkerOffset : public ReceivePollTest, public testing::WithParamInterface<int> {};

TEST_P(MarkerOffset, SynchronisesAndDecodesTheRecordsBehindIt)
{
    const Bytes garbage(GetParam(), 0x00);
    tick(garbage + kMarker + kDepth14_5);
    EXPECT_TRUE(poll.synced());
    EXPECT_EQ(poll.recvhex(), "B38F8010872C01");
    EXPECT_EQ(display.fields[1], " 14.5");
}

INSTANTIATE_TEST_SUITE_P(AnyByte, MarkerOffset, testing::Values(0, 1, 2, 3, 4, 7));

TEST_F(ReceivePollTest, MarkerSplitAcrossReadsSynchronises)
{
    tick({0x55, 0xB3, 0x8F});
    EXPECT_FALSE(poll.synced());
    tick(Bytes{0x80} + kDepth14_5);
    EXPECT_TRUE(poll.synced());
    EXPECT_EQ(poll.recvhex(), "B38F8010872C01");
    EXPECT_EQ(display.fields[1], " 14.5");

    sub::ReceivePoll other{display};
    other.tick(Bytes{0xB3});
    other.tick(Bytes{0x8F});
    other.tick(Bytes{0x80});
    EXPECT_TRUE(other.synced());
    EXPECT_EQ(other.recvhex(), "B38F80");
}

TEST_F(ReceivePollTest, NoSynchronisationWithoutTheWholeMarkerOnByteBoundaries)
{
    tick({0x00, 0xB3, 0x8F});
    tick({0x00}); // the marker's last byte never came
    // 0B 38 F8 0x holds the marker's digits, but starting on a byte's second digit.
    tick({0x0B, 0x38, 0xF8, 0x01});
    tick({0xB3, 0x80, 0x8F});
    EXPECT_FALSE(poll.synced());
    EXPECT_TRUE(poll.recvhex().empty());
}

TEST_F(ReceivePollTest, AccumulatesEveryReadAfterSynchronisation)
{
    synchronise();
    tick({0x05, 0x0A, 0xFF});
    tick();
    tick({0x00, 0x1A});
    EXPECT_EQ(poll.recvhex(), "B38F80050AFF001A");
}

TEST_F(ReceivePollTest, UnchangedBufferIsDecodedAgainOnEveryTick)
{
    synchronise();
    tick(kDepth14_5);
    const int afterFirst = display.fieldWrites;
    EXPECT_EQ(afterFirst, 1);
    display.fields[1].clear();
    tick();
    EXPECT_EQ(display.fieldWrites, 2);
    EXPECT_EQ(display.fields[1], " 14.5");
    EXPECT_TRUE(poll.synced());
}

TEST_F(ReceivePollTest, ScanStartsBehindTheMarkerAndFindsLaterRecords)
{
    tick(kMarker + kMarker + kDepth14_5);
    EXPECT_EQ(display.fields[1], " 14.5");
}

TEST_F(ReceivePollTest, RecordsAreOnlyReadWhereAByteBegins)
{
    // At its second digit this reads as id 10, kind 87, value 00F0: never sent.
    tick(kMarker + Bytes{0x01, 0x08, 0x7F, 0x00, 0x00});
    tick();
    EXPECT_EQ(display.fieldWrites, 0);
}

TEST_F(ReceivePollTest, BufferOfCapSizeIsCutToItsTailAfterTheScan)
{
    synchronise();
    // 1021 filler bytes after the marker: 2048 characters, still scanned, then cut.
    tick(Bytes(1020, 0x00) + Bytes{0x10});
    ASSERT_EQ(poll.recvhex().size(), 6u);
    EXPECT_EQ(poll.recvhex(), "000010");
    EXPECT_TRUE(poll.synced());

    tick({0x87});
    tick({0x2C, 0x01});
    EXPECT_EQ(poll.recvhex(), "000010872C01");
    EXPECT_EQ(display.fields[1], " 14.5");
}

TEST_F(ReceivePollTest, BufferJustUnderTheCapSurvives)
{
    synchronise();
    tick(Bytes(1020, 0x00)); // 2046 characters
    EXPECT_EQ(poll.recvhex().size(), 2046u);
}

TEST_F(ReceivePollTest, RecordStraddlingTheCapIsDecodedOnTheNextTick)
{
    synchronise();
    tick(Bytes(1018, 0x00) + Bytes{0x10, 0x87, 0x2C}); // ends three bytes into a record
    EXPECT_EQ(poll.recvhex(), "10872C");
    EXPECT_EQ(display.fields[1], "");

    // The next read completes it and brings a marker and another record after it.
    tick(Bytes{0x01} + kMarker + Bytes{0x02, 0x87, 0xEF, 0x02});
    EXPECT_EQ(display.fields[1], " 14.5");
    EXPECT_EQ(display.fields[4], " .4%");
}

TEST_F(ReceivePollTest, BufferWithoutMarkerIsScannedFromItsFirstByte)
{
    synchronise();
    tick(Bytes(1021, 0x00)); // cut to 000000
    tick(Bytes{0x00} + kDepth14_5);
    EXPECT_EQ(poll.recvhex().substr(0, 8), "00000000");
    EXPECT_EQ(display.fields[1], " 14.5");
}

TEST_F(ReceivePollTest, LargestReadOnAFullBufferStaysWithinBounds)
{
    synchronise();
    tick(Bytes(1020, 0x00));
    tick(Bytes(1024, 0x87));
    EXPECT_EQ(poll.recvhex().size(), 6u);
    for (int i = 0; i < 10; ++i) tick(Bytes(97, 0x87));
    EXPECT_LT(poll.recvhex().size(), sub::ReceivePoll::kCap);
    EXPECT_EQ(poll.recvhex().size() % 2, 0u);
}

} // namespace
