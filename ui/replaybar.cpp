// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/replaybar.h"

#include "dive/run.h"
#include "session/divereadout.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <iterator>

namespace sub {
namespace {

using std::chrono::milliseconds;

// The timeline counts tenths of a second: a tick each.
constexpr int kTenth = 100;

// A click on the timeline goes to the time under it, not a page towards it.
class Timeline final : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // Works a replay from a timeline, buttons, a speed box and keys. Apart from a drag under way,
    // which only rewrites the time label, each control calls the run and then refresh(), which
    // reads the run's state back into the widgets; the bar keeps no playback state of its own.
    // Timeline values are tenths of a second, multiplied or divided by kTenth on the way to and
    // from the run. A click beside the handle ends in the same signal as a drag, so both jump
    // through one connection.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            // A press on the handle itself is left to QSlider, which starts the drag.
            if (!handle.contains(event->position().toPoint())) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                // The handle's middle is to land under the pointer, hence half its width off, and
                // it can travel only the groove less its own width. With a groove of 210 at 0 and
                // a handle of 10, a click at 105 gives 100 of 200, the middle.
                const int x = static_cast<int>(event->position().x()) - groove.x() - handle.width() / 2;
                setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, groove.width() - handle.width()));
                // setValue() alone would move the handle but not the replay: the jump hangs on the
                // release, because refresh() also calls setValue() and must not cause a jump.
                emit sliderReleased();
                event->accept();
                return;
            }
        }
        QSlider::mousePressEvent(event);
    }
};

// "0:12:34", as the dive display writes the dive's time.
QString clockOf(milliseconds t) { return QString::fromStdString(clockSpanText(t)); }

QString speedText(double speed) { return QStringLiteral("×%1").arg(speed); }

} // namespace

ReplayBar::ReplayBar(Run& run, QWidget* keys, QWidget* parent)
    : QWidget(parent), run_(run), playPause_(new QPushButton), step_(new QPushButton(QStringLiteral("单步"))),
      timeline_(new Timeline(Qt::Horizontal)), time_(new QLabel), speed_(new QComboBox)
{
    setObjectName("replayBar");
    playPause_->setObjectName("playPause");
    step_->setObjectName("stepTick");
    step_->setToolTip(QStringLiteral("暂停时前进一拍（0.1 秒）（.）"));
    timeline_->setObjectName("timeline");
    timeline_->setAccessibleName(QStringLiteral("回放进度"));
    timeline_->setToolTip(QStringLiteral("拖动或点击，跳到这次下潜的任一时刻（←/→ 10 秒，Shift 1 分钟，Home/End）"));
    time_->setObjectName("replayTime");
    speed_->setObjectName("replaySpeed");
    speed_->setAccessibleName(QStringLiteral("回放速度"));
    speed_->setToolTip(QStringLiteral("回放速度（[ 慢一档，] 快一档）"));
    // The number goes along as item data, for setReplaySpeed() to take and for refresh() to find
    // the entry by.
    for (const double s : kSpeeds) speed_->addItem(speedText(s), s);
    // The keys work the player wherever the focus is: none of its controls takes it.
    for (QWidget* w : std::initializer_list<QWidget*>{playPause_, step_, timeline_, speed_}) w->setFocusPolicy(Qt::NoFocus);

    // The timeline and the time on a line of their own, the controls under them: it fits the
    // narrowest window.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(timeline_, 0, 0, 1, 4);
    layout->addWidget(time_, 0, 4);
    layout->addWidget(playPause_, 1, 0);
    layout->addWidget(step_, 1, 1);
    layout->addWidget(speed_, 1, 4);
    layout->setColumnStretch(2, 1);

    connect(playPause_, &QPushButton::clicked, this, &ReplayBar::togglePause);
    connect(step_, &QPushButton::clicked, this, &ReplayBar::stepTick);
    // Shows the time under the handle while it is dragged; the run jumps only on release. A value
    // of 7540 is 754 s, shown as 0:12:34.
    connect(timeline_, &QSlider::sliderMoved, this, [this](int value) {
        time_->setText(clockOf(milliseconds(value) * kTenth) + " / " + clockOf(run_.replayLength()));
    });
    connect(timeline_, &QSlider::sliderReleased, this, [this] { jumpTo(milliseconds(timeline_->value()) * kTenth); });
    // activated comes only from the user's choice, not from the setCurrentIndex() in refresh(), so
    // the two do not set each other off.
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        run_.setReplaySpeed(speed_->itemData(index).toDouble());
        refresh();
    });

    // The shortcut belongs to `keys` and works in that widget's window, while the connection ends
    // with this bar.
    const auto key = [this, keys](QKeySequence sequence, auto action) {
        connect(new QShortcut(sequence, keys), &QShortcut::activated, this, action);
    };
    key(Qt::Key_Space, [this] { togglePause(); });
    key(Qt::Key_Left, [this] { jumpBy(-milliseconds(10000)); });
    key(Qt::Key_Right, [this] { jumpBy(milliseconds(10000)); });
    key(Qt::SHIFT | Qt::Key_Left, [this] { jumpBy(-milliseconds(60000)); });
    key(Qt::SHIFT | Qt::Key_Right, [this] { jumpBy(milliseconds(60000)); });
    key(Qt::Key_Home, [this] { jumpTo(milliseconds(0)); });
    key(Qt::Key_End, [this] { jumpTo(run_.replayLength()); });
    key(Qt::Key_BracketLeft, [this] { changeSpeed(-1); });
    key(Qt::Key_BracketRight, [this] { changeSpeed(1); });
    key(Qt::Key_Period, [this] { stepTick(); });
    refresh();
}

void ReplayBar::refresh()
{
    const bool paused = run_.replayPaused();
    playPause_->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    playPause_->setToolTip(paused ? QStringLiteral("继续回放（空格）") : QStringLiteral("暂停回放（空格）"));
    // A single step makes sense only while paused and with something left to play.
    step_->setEnabled(paused && !run_.replayOver());
    const int length = static_cast<int>(run_.replayLength().count() / kTenth);
    if (timeline_->maximum() != length) timeline_->setRange(0, length);
    // While the handle is held, the replay's progress must not pull it or the time label away from
    // the user.
    if (!timeline_->isSliderDown()) {
        timeline_->setValue(static_cast<int>(run_.replayPlayed().count() / kTenth));
        time_->setText(clockOf(run_.replayPlayed()) + " / " + clockOf(run_.replayLength()));
    }
    // A speed that is not among the offered ones gives -1 and leaves the box as it is.
    const int index = speed_->findData(run_.replaySpeed());
    if (index >= 0 && speed_->currentIndex() != index) speed_->setCurrentIndex(index);
}

void ReplayBar::togglePause()
{
    run_.pauseReplay(!run_.replayPaused());
    refresh();
}

void ReplayBar::stepTick()
{
    run_.stepReplayTick();
    refresh();
}

void ReplayBar::jumpTo(milliseconds to)
{
    run_.jumpReplay(to);
    refresh();
}

// Going back stops at the start: 3 s in, a jump of -10 s goes to 0.
void ReplayBar::jumpBy(milliseconds by) { jumpTo(std::max(milliseconds(0), run_.replayPlayed() + by)); }

void ReplayBar::changeSpeed(int by)
{
    // From the speed now to the next offered one that way (a --speed not offered lies between).
    const double now = run_.replaySpeed();
    double next = now;
    if (by > 0) {
        // upper_bound finds the first speed above now, and lower_bound below the first not under
        // it, whose predecessor is slower. If 1, 2 and 4 were offered, 3 would go up to 4 or down
        // to 2, and 2 to 4 or 1. This needs kSpeeds in ascending order; at either end the speed
        // stays.
        const auto faster = std::upper_bound(std::begin(kSpeeds), std::end(kSpeeds), now);
        if (faster != std::end(kSpeeds)) next = *faster;
    } else {
        const auto slower = std::lower_bound(std::begin(kSpeeds), std::end(kSpeeds), now);
        if (slower != std::begin(kSpeeds)) next = *std::prev(slower);
    }
    run_.setReplaySpeed(next);
    refresh();
}

} // namespace sub
