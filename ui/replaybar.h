// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <chrono>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace sub {

class Run;

// The player of a replay, as a bar under a window's own content: pause and resume, the dive's
// whole span as a timeline to drag or click, the time played and the span, the speed, and one
// tick on while paused. The keys do the same wherever the bar is: Space pauses and resumes,
// ← and → go 10 s back and on, with Shift a minute, Home and End to the start and the end,
// [ and ] slower and faster, and "." one tick on while paused. It works the run's replay
// (dive/run.h); refresh() shows where the replay stands.
class ReplayBar final : public QWidget {
    Q_OBJECT
public:
    // The speeds offered, slowest first.
    static constexpr double kSpeeds[] = {0.5, 1, 2, 5, 10, 20, 50, 100};

    // `keys`: the window whose keys work the player (the bar's own window, when it is in one).
    explicit ReplayBar(Run& run, QWidget* keys, QWidget* parent = nullptr);

    // The timeline, the time and the buttons as the replay stands now.
    void refresh();

private:
    void jumpBy(std::chrono::milliseconds by);
    void jumpTo(std::chrono::milliseconds to);
    void changeSpeed(int by);
    void togglePause();
    void stepTick();

    Run& run_;
    QPushButton* playPause_;
    QPushButton* step_;
    QSlider* timeline_;
    QLabel* time_;
    QComboBox* speed_;
};

} // namespace sub
