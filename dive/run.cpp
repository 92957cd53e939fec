// SPDX-License-Identifier: GPL-3.0-or-later
#include "dive/run.h"

#include "dive/replay.h"
#include "recording/recorder.h"
#include "serial/portdevice.h"
#include "stdio/oneline.h"
#include "stdio/standardstreams.h"
#include "telemetry/formats.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace sub {
namespace {

// The start to the millisecond, in UTC, and a random part: two consoles started in the same
// millisecond on one prefix still differ.
std::string runId(WallTime started)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    std::random_device random;
    std::snprintf(text + n, sizeof text - n, ".%03dZ-%08x", static_cast<int>(ms % 1000), static_cast<unsigned>(random()));
    return text;
}

} // namespace

Run::Run(std::unique_ptr<SerialPort> port, Clock& clock, PacedSender::Pause pause)
    : clock_(clock), port_(std::move(port)), session_(*port_, *this, std::move(pause))
{
    session_.addSink(summary_);
    summary_.add([this] {
        const std::string n = std::to_string(session_.lineQuality().damagedTotal());
        return std::vector<RunSummary::Entry>{{"\"suspect_readings\":" + n, "可疑读数 " + n + " 个未采用"}};
    });
}

ReadingHistory& Run::keepHistory()
{
    if (!history_) {
        history_ = std::make_unique<ReadingHistory>();
        session_.addSink(*history_);
    }
    return *history_;
}

Run::~Run()
{
    // The port may outlive nothing of the run's: nothing it reports may reach the session now.
    port_->onFailure = nullptr;
}

void Run::publishTo(std::unique_ptr<Publishing> publishing)
{
    session_.addSink(*publishing);
    session_.addLogListener(*publishing);
    publishing_.push_back(std::move(publishing));
}

void Run::soundAlarm(std::unique_ptr<AlarmPlayer> player, Alarm::Settings settings)
{
    alarmPlayer_ = std::move(player);
    alarm_ = &attach(std::make_unique<Alarm>(session_, *alarmPlayer_, settings));
}

void Run::remindAlarm()
{
    if (alarm_) alarm_->remind(clock_.now());
}

void Run::replay(ReplaySource source, std::string name, double speed, WallTime recordedStart)
{
    replaySource_ = std::move(source);
    replaySpeed_ = speed;
    info_.source = std::move(name);
    info_.mode = RunInfo::Mode::Replay;
    info_.started = recordedStart;
    session_.refuseCommands();
}

TimePoint Run::now()
{
    return replay_ ? replay_->position() : clock_.now();
}

std::optional<Run::StartFailure> Run::start(const std::string& device)
{
    if (state_ != State::Ready) return StartFailure{std::nullopt, "the run has started already"};
    if (!replaying()) {
        if (auto error = port_->open(device)) return StartFailure{std::move(error), {}};
        info_.source = device;
        info_.started = clock_.wallNow();
    }
    const TimePoint steady = clock_.now();
    session_.begin(steady, info_.started);
    info_.id = runId(info_.started);
    // Before the recording's files are made, so that a watcher that cannot work leaves none.
    for (RunWatcher* watcher : watchers_)
        if (auto refusal = watcher->begin(info_)) return StartFailure{std::nullopt, std::move(*refusal)};
    std::string error;
    if (!startRecording(error)) return StartFailure{std::nullopt, error};
    if (replaying()) startReplay(steady);
    else port_->onFailure = [this](const PortError& e) { failure_ = failure_.value_or(e); };
    state_ = State::Running;
    for (const auto& publishing : publishing_) publishing->begin(info_);
    // Which port: started from the menu, nothing else would say it.
    if (!replayFeed_) session_.note(portNote(device));
    return std::nullopt;
}

void Run::startReplay(TimePoint steady)
{
    replayStart_ = steady;
    const bool paused = replay_ && replay_->paused();
    // The old feeds' threads end before the new ones begin.
    replay_.reset();
    replayLog_.reset();
    replayFeed_ = replaySource_.capture();
    replay_ = std::make_unique<Replay>(session_, *replayFeed_, replaySpeed_, steady);
    replay_->pause(paused);
    replay_->sayTo([this](const std::string& line) { tell(line); });
    if (replaySource_.log) replayLog_ = replaySource_.log();
    if (!replayLog_) session_.note("回放：找不到这次下潜的日志 " + oneLine(companionLog(info_.source).filename().string()));
    else replay_->playLog(*replayLog_);
    // A replay can wait for the disk, so its recording never loses a line.
    replay_->waitFor([this] { return (!recorder_ || recorder_->hasRoom()) && (!replayReady_ || replayReady_()); });
}

void Run::rewindReplay()
{
    if (front_.replayRewound) front_.replayRewound();
    session_.startOver();
    if (history_) history_->clear();
    summary_.startOver();
    replayOver_ = false;
    startReplay(replayStart_);
}

void Run::pauseReplay(bool paused)
{
    if (replay_ && replayIsPlayer()) replay_->pause(paused);
}

bool Run::replayPaused() const { return replay_ && replay_->paused(); }

void Run::setReplaySpeed(double speed)
{
    if (!replayIsPlayer() || !(speed > 0)) return;
    replaySpeed_ = speed;
    if (replay_) replay_->setSpeed(speed);
}

void Run::stepReplayTick()
{
    if (replay_ && replayIsPlayer() && replay_->paused() && !replayOver_) replay_->stepOneTick();
}

void Run::jumpReplay(std::chrono::milliseconds to)
{
    if (!replay_ || !replayIsPlayer() || state_ != State::Running) return;
    to = std::clamp(to, std::chrono::milliseconds(0), replayLength());
    if (to < replay_->played() || (replayOver_ && to < replayLength())) rewindReplay();
    replay_->catchUpTo(to);
}

bool Run::replayCatchingUp() const { return replay_ && replay_->catchingUp(); }

std::chrono::milliseconds Run::tickInterval() const
{
    if (!replaying()) return kTickInterval;
    return replay_ && replay_->behind() && !replayOver_ ? std::chrono::milliseconds(0) : kReplayStep;
}

std::chrono::milliseconds Run::replayPlayed() const { return replay_ ? replay_->played() : std::chrono::milliseconds(0); }

bool Run::startRecording(std::string& error)
{
    if (recordDir_.empty()) return true;
    const auto notify = [this](const Recorder::Notice& notice) {
        tell(notice.stderrText);
        session_.note(notice.logText);
    };
    // A replay waits for its writer before each tick and log entry, so that none is lost; a queue
    // that has room for the longest entry it plays beside half a queue keeps that true.
    FileWriter::Limits limits = recordLimits_;
    if (replaying()) limits.queueBytes = std::max(limits.queueBytes, 4 * RecordedLogReader::kMostEntryBytes);
    recorder_ = Recorder::start(recordDir_, info_.started, error, notify, limits);
    if (!recorder_) return false;
    const Recorder::Files& files = recorder_->files();
    tell("recording to " + files.raw.string() + ", " + files.csv.string() + " and " + files.log.string());
    session_.addSink(*recorder_);
    session_.addLogListener(*recorder_);
    return true;
}

void Run::tickDue()
{
    if (state_ != State::Running) return;
    if (replay_) {
        stepReplay();
    } else {
        // The read first: a line found gone in it is gone as of the tick's time.
        const std::vector<std::uint8_t> bytes = port_->read();
        const TimePoint now = clock_.now();
        if (failure_ && session_.lineLost(now)) failure_.reset();
        session_.tick(bytes, now);
        if (failure_) lineGone(now);
    }
    passOnNotes();
}

void Run::lineGone(TimePoint now)
{
    const PortError error = *failure_;
    // Every value greys at once, behind the error, not a second later or never.
    session_.endLine(now);
    for (RunWatcher* watcher : watchers_) watcher->lineEnded();
    stop(portErrorLine(error));
    if (front_.lineFailed) front_.lineFailed(error);
}

void Run::stepReplay()
{
    if (replayOver_ || replay_->step(clock_.now())) return;
    replayOver_ = true;
    const double seconds = std::chrono::duration<double>(replay_->played()).count();
    char played[32];
    std::snprintf(played, sizeof played, "%.1f s recorded", seconds);
    if (const std::string error = replay_->error(); !error.empty())
        tell("the replay of " + info_.source + " stopped after " + played + ": " + error);
    else
        tell("the replay of " + info_.source + " has ended (" + played + ")");
    for (RunWatcher* watcher : watchers_) watcher->replayEnded();
    if (front_.replayEnded) front_.replayEnded();
}

void Run::passOnNotes()
{
    for (const auto& publishing : publishing_)
        for (const std::string& note : publishing->takeNotes()) session_.note(note);
}

void Run::stop(std::string_view why)
{
    if (state_ == State::Ended) return;
    const bool ran = state_ == State::Running;
    state_ = State::Ended;
    const Stamp at = session_.stampNow();
    // What the run came to, in its log and with its end, before why it ended.
    if (ran) session_.note(summary_.logText(at.sinceStart));
    if (recorder_) recorder_->end(why, at);
    for (const auto& publishing : publishing_) {
        if (ran) publishing->summarise(summary_.members(at.sinceStart));
        publishing->end(why, at);
    }
    for (RunWatcher* watcher : watchers_) watcher->ended(why, at);
    if (front_.ended) front_.ended(why, at);
}

void Run::close()
{
    // The publishing's last word (what the broker did not take) goes into the recording's log.
    for (const auto& publishing : publishing_) publishing->finish();
    passOnNotes();
    if (recorder_) {
        session_.removeSink(*recorder_);
        session_.removeLogListener(*recorder_);
        recorder_.reset();
    }
    for (const auto& publishing : publishing_) {
        session_.removeSink(*publishing);
        session_.removeLogListener(*publishing);
    }
    publishing_.clear();
    for (RunWatcher* watcher : watchers_) watcher->close();
}

void Run::tell(const std::string& line)
{
    if (front_.say) front_.say(line);
    else sayOnStderr(line);
}

} // namespace sub
