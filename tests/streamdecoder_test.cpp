// SPDX-License-Identifier: GPL-3.0-or-later
#include "sessionfixture.h"

#include "telemetry/decoding.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using sub::Field;
const Bytes kDepth14_5{0x10, 0x87, 0x2C, 0x01}; // current depth 14.5 m

class StreamDecoderTest : public testing::Test, protected SessionOnFakePort {
protected:
    void synchronise()
    {
        tick(kMarker);
        ASSERT_TRUE(stream().synced());
    }
    std::string buffer() const { return hexOf(stream().buffer()); }
    const std::string& depth() const { return sink.field(Field::CurrentDepth); }
};

TEST_F(StreamDecoderTest, NothingHappensBeforeTheMarker)
{
    tick(kDepth14_5);
    tick();
    EXPECT_FALSE(stream().synced());
    EXPECT_TRUE(stream().buffer().empty());
    EXPECT_EQ(sink.fieldWrites, 0);
}

// The marker begins at any byte of a read, and the records behind it are decoded at once.
class MarkerOffset : public StreamDecoderTest, public testing::WithParamInterface<int> {};

TEST_P(MarkerOffset, SynchronisesAndDecodesTheRecordsBehindIt)
{
    const Bytes garbage(GetParam(), 0x00);
    tick(garbage + kMarker + kDepth14_5);
    EXPECT_TRUE(stream().synced());
    EXPECT_EQ(buffer(), "B38F8010872C01");
    EXPECT_EQ(depth(), " 14.5");
}

INSTANTIATE_TEST_SUITE_P(AnyByte, MarkerOffset, testing::Values(0, 1, 2, 3, 4, 7),
                         [](const auto& info) { return "garbage" + std::to_string(info.param); });

TEST_F(StreamDecoderTest, MarkerSplitAcrossReadsSynchronises)
{
    tick({0x55, 0xB3, 0x8F});
    EXPECT_FALSE(stream().synced());
    tick(Bytes{0x80} + kDepth14_5);
    EXPECT_TRUE(stream().synced());
    EXPECT_EQ(buffer(), "B38F8010872C01");
    EXPECT_EQ(depth(), " 14.5");

    SessionOnFakePort other;
    other.tick(Bytes{0xB3});
    other.tick(Bytes{0x8F});
    other.tick(Bytes{0x80});
    EXPECT_TRUE(other.stream().synced());
    EXPECT_EQ(hexOf(other.stream().buffer()), "B38F80");
}

TEST_F(StreamDecoderTest, NoSynchronisationWithoutTheWholeMarkerOnByteBoundaries)
{
    tick({0x00, 0xB3, 0x8F});
    tick({0x00}); // the marker's last byte never came
    // 0B 38 F8 0x holds the marker's digits, but starting on a byte's second digit.
    tick({0x0B, 0x38, 0xF8, 0x01});
    tick({0xB3, 0x80, 0x8F});
    EXPECT_FALSE(stream().synced());
    EXPECT_TRUE(stream().buffer().empty());
}

TEST_F(StreamDecoderTest, AccumulatesEveryReadAfterSynchronisation)
{
    synchronise();
    tick({0x05, 0x0A, 0xFF});
    tick();
    tick({0x00, 0x1A});
    EXPECT_EQ(buffer(), "B38F80050AFF001A");
}

TEST_F(StreamDecoderTest, ARecordIsReadOnceInTheTickItArrivesAndItsValueStays)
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
    EXPECT_TRUE(stream().synced());
}

TEST_F(StreamDecoderTest, ScanStartsBehindTheMarkerAndFindsLaterRecords)
{
    tick(kMarker + kMarker + kDepth14_5);
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(StreamDecoderTest, RecordsAreOnlyReadWhereAByteBegins)
{
    // At its second digit this reads as id 10, kind 87, value 00F0: never sent.
    tick(kMarker + Bytes{0x01, 0x08, 0x7F, 0x00, 0x00});
    tick();
    EXPECT_EQ(sink.fieldWrites, 0);
}

TEST_F(StreamDecoderTest, BufferOfCapSizeIsCutToItsTailAfterTheScan)
{
    synchronise();
    // 1021 filler bytes after the marker: 1024 bytes, still scanned, then cut.
    tick(Bytes(1020, 0x00) + Bytes{0x10});
    EXPECT_EQ(buffer(), "000010");
    EXPECT_TRUE(stream().synced());

    tick({0x87});
    tick({0x2C, 0x01});
    EXPECT_EQ(buffer(), "000010872C01");
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(StreamDecoderTest, BufferJustUnderTheCapSurvives)
{
    synchronise();
    tick(Bytes(1020, 0x00)); // 1023 bytes
    EXPECT_EQ(stream().buffer().size(), 1023u);
}

TEST_F(StreamDecoderTest, RecordStraddlingTheCapIsDecodedOnTheNextTick)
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

TEST_F(StreamDecoderTest, BufferWithoutMarkerIsScannedFromItsFirstByte)
{
    synchronise();
    tick(Bytes(1021, 0x00)); // cut to 000000
    tick(Bytes{0x00} + kDepth14_5);
    EXPECT_EQ(buffer().substr(0, 8), "00000000");
    EXPECT_EQ(depth(), " 14.5");
}

TEST_F(StreamDecoderTest, LargestReadOnAFullBufferStaysWithinBounds)
{
    synchronise();
    tick(Bytes(1020, 0x00));
    tick(Bytes(1024, 0x87));
    EXPECT_EQ(stream().buffer().size(), sub::StreamDecoder::kCapTail);
    for (int i = 0; i < 10; ++i) tick(Bytes(97, 0x87));
    EXPECT_LT(stream().buffer().size(), sub::StreamDecoder::kCap);
}

TEST_F(StreamDecoderTest, TheValueBytesOfATakenRecordBeginNoOtherRecord)
{
    // Current depth 6.2 m is 10 87 86 00: read one byte on, 87 86 00 10 would be a target
    // record of 204.8 m once the next record's id has arrived.
    tick(kMarker + Bytes{0x10, 0x87, 0x86, 0x00, 0x10});
    tick(Bytes{0x86, 0x90, 0x01}); // target 20 m
    ASSERT_EQ(sink.readings.size(), 2u);
    EXPECT_EQ(sink.readings[0], (sub::Reading{Field::CurrentDepth, 620, 1}));
    EXPECT_EQ(sink.readings[1], (sub::Reading{Field::TargetDepth, 2000, 2}));
}

// The vehicle goes on sending while the line is away, so a line is as likely as not to come
// back in the middle of a record: before the next marker, nothing tells where a record begins.
TEST(StreamDecoderAfterABreak, WaitsForTheMarkerAgainAsAtStart)
{
    const struct {
        const char* name;
        Bytes before; // the old connection
        Bytes resumed; // the first read of the new one
    } cases[] = {
        // 87 86 00 10 would be a target of 204.8 m.
        {"in the value of a depth of 6.2 m", kMarker + kDepth14_5 + Bytes{0x10}, {0x87, 0x86, 0x00, 0x10, 0x86, 0x90, 0x01}},
        // 10 86 86 86 would be a target of -1554.9 m.
        {"with the last byte of the record before", kMarker + kDepth14_5, {0x00, 0x10, 0x86, 0x86, 0x86, 0x90, 0x01}},
        {"on a record's first byte", kMarker, kDepth14_5},
        // B3 8F from one connection and 80 from the next make no marker.
        {"before the first marker", {0x55, 0xB3, 0x8F}, Bytes{0x80} + kDepth14_5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOnFakePort run;
        run.session.reconnectWhenLost();
        run.tick(c.before);
        const std::size_t before = run.sink.readings.size();
        run.reconnectWith(c.resumed);
        EXPECT_EQ(run.sink.readings.size(), before);
        EXPECT_FALSE(run.stream().synced());
        EXPECT_TRUE(run.stream().buffer().empty());

        run.tick(Bytes{0x87} + kMarker + recordBytes(0x10, sub::RecordKind::TargetDepth, 400));
        ASSERT_EQ(run.sink.readings.size(), before + 1);
        EXPECT_EQ(run.sink.readings.back().field, Field::TargetDepth);
        EXPECT_EQ(run.sink.field(Field::TargetDepth), "20");
    }
}

// Streams of whole records as the vehicle sends them, with every value a record can carry,
// cut into reads at random points, and broken now and then (the line away for a while, the
// bytes sent meanwhile lost, the new connection beginning at any byte): each tick brings,
// for each field, the last value sent for it among the records the tick completed that
// follow a marker of the same connection, and nothing else. Most of these values are no
// vehicle's: the last of a field is its trusted reading or, when it was not taken, its last
// suspect one.
TEST(StreamDecoderProperty, ReadingsAreTheValuesSentWhereverTheReadsAreCutOrTheLineBreaks)
{
    using sub::Record;
    using sub::RecordKind;
    std::vector<Record> kinds;
    for (const sub::Field f : sub::allFields()) kinds.push_back(sub::recordOf(f, 0));
    kinds.push_back({sub::kSelfTestResultId, RecordKind::SelfTestResult});

    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // The stream, for each record that sets a field where it ends, and where each marker
        // ends.
        Bytes stream;
        std::map<std::size_t, sub::Reading> endsAt; // offset of its last byte + 1
        std::set<std::size_t> markersEnd;
        for (int frame = 0; frame < 300; ++frame) {
            stream = stream + Bytes(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
            markersEnd.insert(stream.size());
            for (int n = 0; n < 10; ++n) {
                Record record = kinds[random() % kinds.size()];
                record.value = static_cast<std::uint16_t>(random());
                record.appendTo(stream);
                if (const auto reading = sub::decode(record, 0)) endsAt[stream.size()] = *reading;
            }
        }

        SessionOnFakePort run;
        run.session.reconnectWhenLost();
        const RecordingSink& sink = run.sink;
        std::size_t fed = 0;
        std::size_t connectionStart = 0;
        while (fed < stream.size()) {
            const bool breaks = random() % 8 == 0;
            if (breaks) {
                fed = std::min<std::size_t>(fed + random() % 60, stream.size());
                connectionStart = fed;
            }
            // Records count from the end of the first whole marker of this connection.
            const auto marker = markersEnd.lower_bound(connectionStart + sub::kStreamMarker.size());
            const std::size_t readFrom = marker == markersEnd.end() ? stream.size() : *marker;
            const std::size_t n = std::min<std::size_t>(random() % 300, stream.size() - fed);
            const std::size_t before = sink.readings.size(), suspectsBefore = sink.suspects.size();
            const Bytes read(stream.begin() + static_cast<std::ptrdiff_t>(fed), stream.begin() + static_cast<std::ptrdiff_t>(fed + n));
            if (breaks) run.reconnectWith(read);
            else run.tick(read);
            std::map<Field, sub::Hundredths> expected;
            for (auto it = endsAt.upper_bound(fed); it != endsAt.end() && it->first <= fed + n; ++it)
                if (it->first >= readFrom + sub::Record::kSize) expected[it->second.field] = it->second.value;
            fed += n;
            std::map<Field, sub::Hundredths> got, lastSuspect;
            for (std::size_t i = before; i < sink.readings.size(); ++i) got[sink.readings[i].field] = sink.readings[i].value;
            for (std::size_t i = suspectsBefore; i < sink.suspects.size(); ++i)
                lastSuspect[sink.suspects[i].reading.field] = sink.suspects[i].reading.value;
            for (const auto& [field, value] : expected) {
                const bool taken = got.contains(field) && got[field] == value;
                const bool untaken = lastSuspect.contains(field) && lastSuspect[field] == value;
                ASSERT_TRUE(taken || untaken) << "field " << int(field) << " in the read ending at byte " << fed;
            }
            for (const auto& seen : {got, lastSuspect})
                for (const auto& [field, value] : seen)
                    ASSERT_TRUE(expected.contains(field)) << "field " << int(field) << " in the read ending at byte " << fed;
        }
    }
}

} // namespace
