// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/filewriter.h"
#include "dive/replay.h"
#include "dive/runsummary.h"
#include "recording/recordedlog.h"
#include "serial/serialport.h"
#include "session/alarm.h"
#include "session/clock.h"
#include "session/publishing.h"
#include "session/session.h"
#include "telemetry/history.h"
#include "telemetry/runwatcher.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sub {

class Recorder;

// One run of the console, from its start to why it ended, with or without windows: the port
// it reads (or the capture it replays), the session, the one clock every time of the run comes
// from, and what keeps the run: the recording, the publishing, a plot's history. Whoever
// fronts it (the windows, or the headless loop) says when a tick is due and when to stop, and
// shows what the run tells it.
class Run final : private Clock {
public:
    // The line is read ten times a second...
    static constexpr std::chrono::milliseconds kTickInterval{100};
    // ...and a replay is stepped finely enough that ×1 feeds at most one tick a step.
    static constexpr std::chrono::milliseconds kReplayStep{20};

    // What the run tells its front.
    struct Front {
        // The line is gone for good and the run is over (every value stale, the recording's last
        // line written): the front reports it and ends.
        std::function<void(const PortError&)> lineFailed;
        // The capture has been played to its end (or to its first damaged line).
        std::function<void()> replayEnded;
        // The replay plays again from its start, to be sent on to a time already played: what
        // the windows show of it is to be forgotten (the session and the history start afresh).
        std::function<void()> replayRewound;
        // A line for the operator (without the program's name); on stderr when not given.
        std::function<void(const std::string&)> say;
        // The run has ended, at `at`, for the reason given to stop().
        std::function<void(std::string_view why, const Stamp& at)> ended;
    };

    // Why a run could not start: the port's error, or what else stood in the way.
    struct StartFailure {
        std::optional<PortError> port;
        std::string text;
    };

    Run(std::unique_ptr<SerialPort> port, Clock& clock, PacedSender::Pause pause = PacedSender::blockingSleep);
    ~Run() override;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Set up before start():
    void setFront(Front front) { front_ = std::move(front); }
    void reconnectWhenLost() { session_.reconnectWhenLost(); }
    // Records the run into `dir` (checked already: Recorder::checkDirectory).
    void recordInto(std::filesystem::path dir, FileWriter::Limits limits = {})
    {
        recordDir_ = std::move(dir);
        recordLimits_ = limits;
    }
    // The run told to others through `publishing`; each call adds one more way.
    void publishTo(std::unique_ptr<Publishing> publishing);
    // Something else that shows or keeps the run (and its log, when it is a LogListener; its
    // start, end and close, when it is a RunWatcher), kept by the run for its whole life and
    // told of every tick, as the recording is.
    template <typename Sink>
    Sink& attach(std::unique_ptr<Sink> sink)
    {
        Sink& attached = *sink;
        session_.addSink(attached);
        if constexpr (std::is_base_of_v<LogListener, Sink>) session_.addLogListener(attached);
        if constexpr (std::is_base_of_v<RunWatcher, Sink>) watchers_.push_back(&attached);
        kept_.push_back(std::move(sink));
        return attached;
    }
    // A replay waits for `ready` before each tick and log entry (a writer of what it shows that
    // is behind), as it waits for its recording: it is its own producer, and loses nothing.
    void replayWaitsFor(std::function<bool()> ready) { replayReady_ = std::move(ready); }
    // Sounds the alarm through `player` as `settings` say, for the whole run.
    void soundAlarm(std::unique_ptr<AlarmPlayer> player, Alarm::Settings settings);
    // Plays the capture `name` from `source`, `speed` times as fast as recorded, instead of
    // reading a port; its run started at `recordedStart`. Nothing is sent.
    void replay(ReplaySource source, std::string name, double speed, WallTime recordedStart);

    // Opens the port on `device` (or begins the replay), then makes the recording's files, so
    // that a failed start leaves none, then starts publishing.
    std::optional<StartFailure> start(const std::string& device);
    // The front's timer: every tickInterval(), asked again after each tick (a replay with more
    // due than a step plays, a burst of log entries or a jump, is stepped again at once, the
    // event loop turning between its steps).
    void tickDue();
    std::chrono::milliseconds tickInterval() const;
    // The run ends because of `why` (the recording's last line says so); the first reason counts.
    void stop(std::string_view why);
    // After stop(), while the windows still listen: the recording and the publishing finish
    // (what a closing file or broker has to say still reaches the log), and the watchers close.
    void close();
    // Once the run has ended on a lost line there are no ticks, but the pilot may not have seen
    // the error yet: the front calls this every tick interval meanwhile, and the warning goes on.
    void remindAlarm();

    // The run's time now: its clock's, or in a replay the recorded time reached.
    TimePoint timeNow() { return now(); }
    Session& session() { return session_; }
    // The clock the run was given (the machine's, or a test's): in a replay, too, its time goes
    // at the screen's pace, not the recording's.
    Clock& clock() { return clock_; }
    // The readings kept for a plot, from the run's start on, whether or not the plot is open:
    // only a front that can show one asks for them (before start()), so a run without windows
    // keeps none.
    ReadingHistory& keepHistory();
    // Nothing unless kept.
    ReadingHistory* history() { return history_.get(); }
    // What the run came to, told at its end; another part adds its entries to it.
    RunSummary& summary() { return summary_; }
    const RunInfo& info() const { return info_; }
    // The recording's files, when there is one.
    const Recorder* recorder() const { return recorder_.get(); }
    // The alarm, when there is one (its mute button).
    Alarm* alarm() { return alarm_; }
    bool replaying() const { return replaySource_.capture != nullptr; }
    bool replayOver() const { return replayOver_; }

    // A replay in the windows that neither records, publishes nor is watched (a RunWatcher: the
    // browser page) is a player, to debrief a dive (a copy of a run kept or told elsewhere never
    // goes back in time, and a headless replay has no one to ask): paused, faster or slower, a
    // tick at a time, sent to any time of it.
    bool replayIsPlayer() const { return replaying() && !recorder_ && publishing_.empty() && watchers_.empty(); }
    void pauseReplay(bool paused);
    bool replayPaused() const;
    void setReplaySpeed(double speed);
    double replaySpeed() const { return replaySpeed_; }
    // While paused: the next step plays the next recorded tick.
    void stepReplayTick();
    // Shows what the run showed at the recorded time `to`: played on to it as fast as the
    // console goes, or, for a time already played, played again from the start to it (the front
    // told first), the replay going on from there as it was.
    void jumpReplay(std::chrono::milliseconds to);
    // Whether a jump is still on its way: the windows need not draw meanwhile.
    bool replayCatchingUp() const;
    // The recorded time played, and the capture's span (longer when its log went on).
    std::chrono::milliseconds replayPlayed() const;
    std::chrono::milliseconds replayLength() const { return std::max(replaySource_.length, replayPlayed()); }
    bool running() const { return state_ == State::Running; }

private:
    enum class State { Ready, Running, Ended };

    // The session's clock: live, the run's; in a replay, the recorded time reached.
    TimePoint now() override;
    WallTime wallNow() override { return clock_.wallNow(); }

    bool startRecording(std::string& error);
    void startReplay(TimePoint steady);
    void rewindReplay();
    void stepReplay();
    void lineGone(TimePoint now);
    void tell(const std::string& line);
    void passOnNotes();

    Clock& clock_;
    std::unique_ptr<SerialPort> port_;
    Session session_;
    std::unique_ptr<ReadingHistory> history_;
    RunSummary summary_{session_};
    Front front_;
    State state_ = State::Ready;
    RunInfo info_;
    std::optional<PortError> failure_; // the port failed; acted on in the tick
    std::filesystem::path recordDir_;
    FileWriter::Limits recordLimits_;
    std::vector<std::unique_ptr<Publishing>> publishing_;
    std::unique_ptr<AlarmPlayer> alarmPlayer_; // before what is kept: the alarm plays through it
    std::vector<std::unique_ptr<TelemetrySink>> kept_;
    std::vector<RunWatcher*> watchers_; // among those kept
    ReplaySource replaySource_;
    // The feeds the replay reads, opened anew when it starts over; before it, which reads them.
    std::unique_ptr<CaptureFeed> replayFeed_;
    std::unique_ptr<LogFeed> replayLog_;
    std::unique_ptr<Replay> replay_;
    TimePoint replayStart_{};
    std::function<bool()> replayReady_;
    double replaySpeed_ = 1;
    bool replayOver_ = false;
    Alarm* alarm_ = nullptr; // one of those kept
    // Last, so that it goes first: a write failing as it closes still reaches the log.
    std::unique_ptr<Recorder> recorder_;
};

} // namespace sub
