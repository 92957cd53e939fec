// SPDX-License-Identifier: GPL-3.0-or-later
// A run whole, on a fake port and one fake clock: its recording, what it publishes and what a
// replay of it records all tell the same times, to the millisecond.
#include "dive/replay.h"
#include "dive/run.h"

#include "fakeclock.h"
#include "fakeport.h"
#include "linenoise.h"
#include "scratchdir.h"
#include "telemetryfakes.h"
#include "textlines.h"
#include "vehicle.h"

#include "mqtt/publisher.h"
#include "recording/capturereader.h"
#include "recording/rawcapture.h"
#include "recording/recordedlog.h"
#include "recording/recorder.h"
#include "serial/noport.h"
#include "telemetry/decoding.h"
#include "telemetry/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <random>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Publishing to a broker, as far as the run can tell: the messages it hands over.
struct HandedOver final : sub::Publishing {
    void onTick(const sub::TickReport& report) override { publisher_.onTick(report); }
    void onLogAppended(std::string_view text, const sub::Stamp& at) override { publisher_.onLogAppended(text, at); }
    void onLogReplaced(std::string_view text, const sub::Stamp& at) override { publisher_.onLogReplaced(text, at); }
    void begin(const sub::RunInfo& run) override { publisher_.begin(run); }
    void summarise(std::string_view members) override { publisher_.summarise(members); }
    void end(std::string_view why, const sub::Stamp& at) override { publisher_.end(why, at); }
    std::vector<sub::MqttMessage> taken()
    {
        for (sub::MqttMessage& m : queue_.take()) messages_.push_back(std::move(m));
        return messages_;
    }

private:
    sub::PublishQueue queue_;
    sub::Publisher publisher_{"p", queue_};
    std::vector<sub::MqttMessage> messages_;
};

// A JSON member's text, as the payloads write it (numbers bare, texts quoted).
std::string member(const std::string& json, const std::string& key)
{
    const std::string quoted = "\"" + key + "\":";
    std::size_t at = json.find(quoted);
    if (at == std::string::npos) return {};
    at += quoted.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

std::vector<std::string> split(const std::string& line, char by)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(by, from)) != std::string::npos; from = at + 1) parts.push_back(line.substr(from, at - from));
    parts.push_back(line.substr(from));
    return parts;
}

// A live run of half a minute on a fake line: the vehicle's frames every tick, a silence, a
// self-test pressed between two ticks and answered, a target depth entered.
class OneClock : public testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<FakePort>();
        port = owned.get();
        run = std::make_unique<sub::Run>(std::move(owned), clock, [](std::chrono::milliseconds) {});
        run->recordInto(dir.path() / "run");
        auto handed = std::make_unique<HandedOver>();
        published = handed.get();
        run->publishTo(std::move(handed));
        clock.advance(37ms); // the run starts between two round times
        ASSERT_FALSE(run->start("/dev/ttyS0"));
    }
    void tickFor(std::chrono::milliseconds how, bool silent = false)
    {
        for (auto t = 0ms; t < how; t += 100ms) {
            vehicle.step(0.1);
            if (!silent) port->pending = subsim::addNoise(vehicle.frame(), noise, line);
            clock.advance(100ms);
            run->tickDue();
            messages = published->taken(); // as the publishing thread takes them
        }
    }
    void dive()
    {
        vehicle.setTargetDepthValue(200);
        tickFor(8s);
        tickFor(3s, true);
        clock.advance(43ms); // a press between two ticks
        run->session().startSelfTest();
        tickFor(500ms);
        for (std::uint8_t motor = 1; motor <= 8; ++motor) {
            port->pending = vehicle.frame();
            sub::Record{0x10, sub::RecordKind::SelfTestResult, motor}.appendTo(port->pending);
            clock.advance(100ms);
            run->tickDue();
        }
        run->session().beginTargetDepth();
        run->session().submitTargetDepth("3");
        tickFor(10s);
        clock.advance(20ms);
        run->stop("退出");
        messages = published->taken();
        run->close();
    }

    // Replays the recording of the run, ten times as fast, a day later, and records that again
    // into `into`; what its window would have shown of the log goes to `shown`.
    void replayInto(const fs::path& into, RecordingLog& shown);

    ScratchDir dir{"subconsole-run-test"};
    double noise = 0; // what the line damages, drops or inserts, as the simulator does
    std::mt19937 line{7};
    FakeClock clock;
    FakePort* port = nullptr;
    HandedOver* published = nullptr; // the run's, until it closes
    std::vector<sub::MqttMessage> messages;
    std::unique_ptr<sub::Run> run;
    subsim::Vehicle vehicle;
};

fs::path onlyFile(const fs::path& dir, const std::string& ending)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().string().ends_with(ending)) return entry.path();
    return {};
}

TEST_F(OneClock, TheCsvTheLogFileAndTheBrokerAgreeToTheMillisecond)
{
    dive();
    const fs::path runDir = dir.path() / "run";

    // Every CSV row is a readings message with the same two times, in the same order.
    const auto rows = linesOf(onlyFile(runDir, ".csv"));
    std::vector<std::pair<std::string, std::string>> csvTimes, mqttTimes;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto cells = split(rows[i], ',');
        csvTimes.emplace_back(cells[0], cells[1]);
    }
    for (const sub::MqttMessage& m : messages)
        if (m.topic == "p/readings") mqttTimes.emplace_back(member(m.payload, "time_ms"), member(m.payload, "wall_time"));
    ASSERT_GT(csvTimes.size(), 150u);
    EXPECT_EQ(mqttTimes, csvTimes);
    // The run started 37 ms after the clock's start: the first tick is 100 ms into the run,
    // and its time of day is the start's plus that.
    EXPECT_EQ(csvTimes[0], std::make_pair(std::string("100"), sub::wallTimeText(clock.wall + 137ms)));

    // Every log line is a log message with the same times and text; the file's last line
    // says why the run ended, at the moment it did.
    const auto logLines = linesOf(onlyFile(runDir, "-log.txt"));
    std::vector<std::vector<std::string>> fileEntries, mqttEntries;
    for (const std::string& line : logLines) fileEntries.push_back(split(line, '\t'));
    for (const sub::MqttMessage& m : messages)
        if (m.topic == "p/log")
            mqttEntries.push_back({member(m.payload, "time_ms"), member(m.payload, "wall_time"), member(m.payload, "text")});
    ASSERT_GE(fileEntries.size(), 12u);
    EXPECT_EQ(std::vector(fileEntries.begin(), fileEntries.end() - 1), mqttEntries);
    EXPECT_EQ(fileEntries[0][0], "0"); // the port, at the start
    EXPECT_EQ(fileEntries[0][2], "串口：/dev/ttyS0");
    EXPECT_EQ(fileEntries[1][0], "11043"); // the press, between two ticks
    EXPECT_EQ(fileEntries[1][2], "系统自检:");
    EXPECT_EQ(fileEntries.back()[0], "22363");
    EXPECT_EQ(fileEntries.back()[2], "运行结束：退出");
    EXPECT_EQ(fileEntries.back()[1], sub::wallTimeText(clock.wall + 37ms + 22363ms));
    // Before it, what the run came to, in the log and in the run's topic with its end.
    const std::vector<std::string>& summary = fileEntries[fileEntries.size() - 2];
    EXPECT_EQ(summary[0], "22363");
    EXPECT_TRUE(summary[2].starts_with("运行小结：时长 0:00:22，最大深度 ")) << summary[2];
    EXPECT_TRUE(summary[2].ends_with("，通信中断 1 次共 3.1 秒，可疑读数 0 个未采用")) << summary[2];
    std::string runEnd;
    for (const sub::MqttMessage& m : messages)
        if (m.topic == "p/run") runEnd = m.payload;
    EXPECT_NE(runEnd.find("\"end_reason\":\"退出\",\"length_ms\":22363,\"max_depth_m\":"), std::string::npos) << runEnd;
    EXPECT_NE(runEnd.find("\"outages\":1,\"outage_ms\":31"), std::string::npos) << runEnd;
    // Flat, as a watcher reads the run's topic.
    EXPECT_EQ(runEnd.find('{', 1), std::string::npos) << runEnd;

    // The raw capture's reads are the CSV's ticks, and it says when the run began.
    const auto raw = linesOf(onlyFile(runDir, ".raw"));
    EXPECT_EQ(raw[1], "# started " + sub::wallTimeText(clock.wall + 37ms));
    EXPECT_EQ(split(raw[2], ' ')[0], "100");
}

// The recording of a replay is a copy of the original's clock: played at ten times the pace,
// a day later, its CSV, its capture and its log say what the run's did, to the millisecond.
void OneClock::replayInto(const fs::path& into, RecordingLog& shown)
{
    const fs::path original = onlyFile(dir.path() / "run", ".raw");
    FakeClock later;
    later.wall += 24h + 3h + 17min;
    std::string error;
    auto capture = sub::CaptureReader::open(original.string(), error);
    ASSERT_TRUE(capture) << error;
    ASSERT_TRUE(capture->started());
    sub::Run replay(std::make_unique<sub::NoPort>(), later);
    const sub::WallTime recorded = *capture->started();
    replay.replay(sub::replayFiles(original.string(), std::move(capture), false), original.string(), 10, recorded);
    replay.recordInto(into);
    replay.session().addLogListener(shown);
    ASSERT_FALSE(replay.start({}));
    for (int step = 0; step < 100000 && !replay.replayOver(); ++step) {
        later.advance(sub::Run::kReplayStep);
        replay.tickDue();
    }
    ASSERT_TRUE(replay.replayOver());
    replay.stop("退出");
    replay.close();
}

TEST_F(OneClock, AReplaysRecordingKeepsTheRecordedClockInAllThreeFiles)
{
    dive();
    const fs::path original = onlyFile(dir.path() / "run", ".raw");
    RecordingLog shown;
    replayInto(dir.path() / "replay", shown);
    if (HasFatalFailure()) return;

    const fs::path again = onlyFile(dir.path() / "replay", ".raw");
    EXPECT_EQ(again.filename(), original.filename()) << "named after the recorded start";
    EXPECT_EQ(linesOf(again), linesOf(original));
    EXPECT_EQ(linesOf(onlyFile(dir.path() / "replay", ".csv")), linesOf(onlyFile(dir.path() / "run", ".csv")));
    auto logOriginal = linesOf(sub::companionLog(original)), logAgain = linesOf(sub::companionLog(again));
    ASSERT_FALSE(logOriginal.empty());
    ASSERT_FALSE(logAgain.empty());
    // Apart from why each ended (the replay at its last recorded tick) and what the replay came
    // to, told after what the original came to, line for line.
    ASSERT_GE(logAgain.size(), 2u);
    EXPECT_TRUE(logAgain.back().ends_with("\t运行结束：退出"));
    const std::string summaryAgain = logAgain[logAgain.size() - 2];
    logOriginal.pop_back();
    logAgain.pop_back();
    logAgain.pop_back();
    EXPECT_EQ(logAgain, logOriginal);
    // The replay came to what the run did: the same deepest, the same outage.
    const std::string summary = logOriginal.back().substr(logOriginal.back().rfind('\t') + 1);
    ASSERT_TRUE(summary.starts_with("运行小结：")) << summary;
    const auto after = [](const std::string& line, const char* what) { return line.substr(line.find(what)); };
    EXPECT_EQ(after(summaryAgain, "最大深度"), after(summary, "最大深度"));
    // The window showed the dive's log as the original did, and once.
    EXPECT_EQ(shown.text, "系统自检:通信恢复，中断 3.1 秒电机1自检成功！电机2自检成功！电机3自检成功！电机4自检成功！电机5自检成功！电机6自检成功！"
                          "电机7自检成功！电机8自检成功！系统自检成功！！    设定目标深度:3米" + summary + summaryAgain.substr(summaryAgain.rfind('\t') + 1));
}

// On a noisy line, the replay takes and leaves the same readings the live run did, and says
// what the live run's log said of the noise once, from that log.
TEST_F(OneClock, AReplayOfANoisyLineDecidesAsTheLiveRunDid)
{
    noise = 0.01;
    dive();
    RecordingLog shown;
    replayInto(dir.path() / "replay", shown);
    if (HasFatalFailure()) return;

    const auto csv = linesOf(onlyFile(dir.path() / "run", ".csv"));
    EXPECT_EQ(linesOf(onlyFile(dir.path() / "replay", ".csv")), csv);
    const auto suspect = std::count_if(csv.begin() + 1, csv.end(), [](const std::string& row) { return !row.ends_with(","); });
    EXPECT_GT(suspect, 3) << "the noise left readings untaken";
    auto logOriginal = linesOf(onlyFile(dir.path() / "run", "-log.txt"));
    auto logAgain = linesOf(onlyFile(dir.path() / "replay", "-log.txt"));
    // Apart from why each ended and what the replay came to, line for line.
    ASSERT_GE(logAgain.size(), 2u);
    logOriginal.pop_back();
    logAgain.pop_back();
    logAgain.pop_back();
    EXPECT_EQ(logAgain, logOriginal);
    const auto said = [](const std::string& text) { return text.find("个可疑读数未采用") != std::string::npos; };
    const auto told = std::count_if(logOriginal.begin(), logOriginal.end(), said);
    EXPECT_GT(told, 0);
    // What the run came to counts them, in the log and once in the run's topic with its end.
    const std::string& summary = logOriginal.back();
    const auto counted = summary.find("可疑读数 ");
    ASSERT_NE(counted, std::string::npos) << summary;
    EXPECT_FALSE(summary.substr(counted).starts_with("可疑读数 0 ")) << summary;
    std::string runEnd;
    for (const sub::MqttMessage& m : messages)
        if (m.topic == "p/run") runEnd = m.payload;
    const auto member = runEnd.find("\"suspect_readings\":");
    ASSERT_NE(member, std::string::npos) << runEnd;
    EXPECT_EQ(runEnd.find("\"suspect_readings\":", member + 1), std::string::npos) << runEnd;
    EXPECT_NE(runEnd.find("\"suspect_readings\":0,"), member) << runEnd;
    EXPECT_EQ(std::count_if(shown.entries.begin(), shown.entries.end(), [&](const auto& e) { return said(e.text); }), told)
        << "said as the live run did, from its log, and not again";
}

// A machine's timer comes between whole milliseconds, and the recording keeps only those: a
// depth that moved as far as the vehicle can in what the recording says was 100 ms, though the
// clock saw 99.1 of them, is judged as its replay will judge it.
TEST_F(OneClock, AReplayDecidesAsTheLiveRunDidThoughItsTicksFellBetweenMilliseconds)
{
    const auto depthRecord = [](std::uint16_t raw) {
        std::vector<std::uint8_t> bytes;
        sub::recordOf(sub::Field::CurrentDepth, raw).appendTo(bytes);
        return bytes;
    };
    port->pending.assign(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (const std::uint8_t b : depthRecord(10)) port->pending.push_back(b); // 0.00 m
    clock.time += 100900us;
    run->tickDue();
    // 0.35 m: 2 m/s over 100 ms, and the tolerance.
    const std::int64_t reach = sub::kFastestVerticalSpeed / 10 + sub::kDepthEnvelope.tolerance;
    port->pending = depthRecord(static_cast<std::uint16_t>(10 + reach / 5));
    clock.time += 99100us;
    run->tickDue();
    run->stop("退出");
    run->close();
    RecordingLog shown;
    replayInto(dir.path() / "replay", shown);
    if (HasFatalFailure()) return;

    const auto csv = linesOf(onlyFile(dir.path() / "run", ".csv"));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_TRUE(csv[2].starts_with("200,")) << csv[2];
    EXPECT_EQ(linesOf(onlyFile(dir.path() / "replay", ".csv")), csv);
}

TEST_F(OneClock, AReplayWithoutItsLogSaysSoOnce)
{
    dive();
    const fs::path original = onlyFile(dir.path() / "run", ".raw");
    fs::remove(sub::companionLog(original));
    FakeClock later;
    std::string error;
    sub::Run replay(std::make_unique<sub::NoPort>(), later);
    replay.replay(sub::replayFiles(original.string(), nullptr, false), original.string(), 100, later.wall);
    RecordingLog shown;
    replay.session().addLogListener(shown);
    ASSERT_FALSE(replay.start({}));
    while (!replay.replayOver()) {
        later.advance(sub::Run::kReplayStep);
        replay.tickDue();
    }
    ASSERT_GE(shown.entries.size(), 1u);
    EXPECT_EQ(shown.entries.front().text, "回放：找不到这次下潜的日志 " + sub::companionLog(original).filename().string());
    EXPECT_EQ(shown.text.find("找不到", 10), std::string::npos);
    // The self-test's results come from the stream then, as they arrive.
    EXPECT_NE(shown.text.find("电机8自检成功！系统自检成功！！"), std::string::npos) << shown.text;
}

// A replay as fast as the machine goes, into a recording whose writer is slow to start: the
// replay waits for it, so the new capture keeps its heading and every read, and nobody is
// told that a disk was slow.
TEST_F(OneClock, AReplayAsFastAsItGoesIsRecordedWhole)
{
    dive();
    const fs::path original = onlyFile(dir.path() / "run", ".raw");
    FakeClock later;
    std::string error;
    sub::Run replay(std::make_unique<sub::NoPort>(), later);
    auto capture = sub::CaptureReader::open(original.string(), error);
    const sub::WallTime recorded = *capture->started();
    replay.replay(sub::replayFiles(original.string(), std::move(capture), false), original.string(),
                  std::numeric_limits<double>::infinity(), recorded);
    // A queue far smaller than the dive, written four times a second.
    replay.recordInto(dir.path() / "replay", {.queueBytes = 4096, .flushInterval = 1ms});
    std::vector<std::string> said;
    replay.setFront({.lineFailed = {}, .replayEnded = {}, .replayRewound = {}, .say = [&](const std::string& s) { said.push_back(s); }, .ended = {}});
    ASSERT_FALSE(replay.start({}));
    while (!replay.replayOver()) {
        later.advance(sub::Run::kReplayStep);
        replay.tickDue();
    }
    replay.stop("退出");
    replay.close();
    EXPECT_EQ(linesOf(onlyFile(dir.path() / "replay", ".raw")), linesOf(original));
    EXPECT_EQ(linesOf(onlyFile(dir.path() / "replay", ".csv")), linesOf(onlyFile(dir.path() / "run", ".csv")));
    for (const std::string& s : said) EXPECT_EQ(s.find("did not keep up"), std::string::npos) << s;
}

} // namespace

namespace {

// What the run keeps for its whole life is told of every tick and, when it listens to the
// log, of every entry: as the recording is.
TEST(RunAttach, AKeptSinkHearsTheTicksAndTheLog)
{
    struct Both final : RecordingSink, sub::LogListener {
        void onLogAppended(std::string_view text, const sub::Stamp&) override { log += text; }
        void onLogReplaced(std::string_view text, const sub::Stamp&) override { log = text; }
        std::string log;
    };
    FakeClock clock;
    auto owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    sub::Run run(std::move(owned), clock, [](std::chrono::milliseconds) {});
    Both& kept = run.attach(std::make_unique<Both>());
    ASSERT_FALSE(run.start("/dev/ttyS0"));
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    clock.advance(100ms);
    run.tickDue();
    run.session().startSelfTest();
    EXPECT_EQ(kept.field(sub::Field::CurrentDepth), " 14.5");
    EXPECT_EQ(kept.stamps.back().sinceStart, 100ms);
    EXPECT_EQ(kept.log, "系统自检:");
}

} // namespace

namespace {

// Made where something else lay before (a heap block used again, as a test fixture's is): the
// run reads nothing of its own while it is being made, so no replay that is not one is found.
TEST(RunMade, ReadsNothingOfItsOwnBeforeItIsMade)
{
    alignas(sub::Run) unsigned char place[sizeof(sub::Run)];
    std::memset(place, 0xbe, sizeof place);
    FakeClock clock;
    auto* run = new (place) sub::Run(std::make_unique<FakePort>(), clock, [](std::chrono::milliseconds) {});
    EXPECT_FALSE(run->replaying());
    EXPECT_EQ(run->tickInterval(), sub::Run::kTickInterval);
    run->~Run();
}

// A replay recorded waits for its writer, so that none of the log's entries it shows is lost:
// an entry of a megabyte goes into the recording whole; one over the bound the log is read with
// is not shown, and the log says so where it stood, not that the disk did not keep up.
TEST(ReplayRecorded, AHugeLogEntryIsKeptOrSaidNeverLostForTheDisk)
{
    ScratchDir dir("subconsole-huge-entry-test");
    const fs::path raw = dir.path() / "dive-20261222-081428.raw";
    {
        std::ofstream capture(raw);
        capture << sub::kRawCaptureHeading << "\n";
        for (int ms = 100; ms <= 3000; ms += 100) capture << sub::rawCaptureLine(ms, Bytes{0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
        std::ofstream log(sub::companionLog(raw));
        const std::string megabyte(sub::RecordedLogReader::kMostEntryBytes, '7');
        const std::string over(sub::RecordedLogReader::kMostEntryBytes * 3 / 2, '8');
        log << "500\t2026-12-22T08:14:28.500+00:00\t" << std::string(1000000, '7') << "米\n"; // a pasted depth
        log << "1000\t2026-12-22T08:14:29.000+00:00\t" << megabyte << "\n";
        log << "1500\t2026-12-22T08:14:29.500+00:00\t" << over << "\n";
        log << "2000\t2026-12-22T08:14:30.000+00:00\t之后\n";
    }
    FakeClock clock;
    sub::Run replay(std::make_unique<sub::NoPort>(), clock);
    replay.replay(sub::replayFiles(raw.string(), nullptr, true), raw.string(), std::numeric_limits<double>::infinity(), clock.wall);
    replay.recordInto(dir.path() / "again");
    std::vector<std::string> said;
    sub::Run::Front front;
    front.say = [&](const std::string& line) { said.push_back(line); };
    replay.setFront(front);
    ASSERT_FALSE(replay.start({}));
    for (int step = 0; step < 100000 && !replay.replayOver(); ++step) {
        clock.advance(sub::Run::kReplayStep);
        replay.tickDue();
        if (!replay.replayOver()) ::usleep(200); // the writer's thread at its work
    }
    ASSERT_TRUE(replay.replayOver());
    replay.stop("退出");
    replay.close();
    const auto lines = linesOf(sub::companionLog(onlyFile(dir.path() / "again", ".raw")));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].size(), std::string("500\t2026-12-22T08:14:28.500+00:00\t").size() + 1000000 + 3);
    EXPECT_EQ(lines[1].size(), std::string("1000\t2026-12-22T08:14:29.000+00:00\t").size() + sub::RecordedLogReader::kMostEntryBytes);
    EXPECT_TRUE(lines[2].starts_with("1500\t")) << lines[2].substr(0, 40);
    EXPECT_TRUE(lines[2].ends_with("\t回放：日志第 3 行的记录长 1572864 字节，超过 1 MiB，没有回放")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with("\t之后"));
    EXPECT_TRUE(lines[4].find("\t运行小结：") != std::string::npos);
    EXPECT_TRUE(lines[5].ends_with("\t运行结束：退出"));
    for (const std::string& line : lines) EXPECT_EQ(line.find("记录有缺失"), std::string::npos);
    for (const std::string& line : said) EXPECT_EQ(line.find("lost lines"), std::string::npos) << line;
    EXPECT_NE(std::find_if(said.begin(), said.end(), [](const std::string& l) { return l.find("line 3 is 1572864 bytes long") != std::string::npos; }),
              said.end());
}

} // namespace
