// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/divedisplay.h"

#include "session/alarm.h"
#include "session/session.h"
#include "telemetry/fieldtable.h"
#include "ui/bannerlabel.h"
#include "ui/largefigure.h"
#include "ui/recentlogview.h"
#include "ui/stalecue.h"
#include "ui/utf8text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace sub {
namespace {

// The day's colours: an old value's grey stands at 5.7:1 on the light window, readable and
// plainly paler than black.
constexpr QRgb kStaleGrey = 0x666666;
// The night's: black, the figures in a dim amber (7.1:1), captions and old values dimmer still
// (at least 4.6:1), nothing white that would blind eyes used to the dark.
constexpr QRgb kNightBackground = 0x000000;
constexpr QRgb kNightFigure = 0xd08a00;
constexpr QRgb kNightCaption = 0xa87000;
constexpr QRgb kNightStale = 0x7a7a7a;
constexpr QRgb kNightButton = 0x1c1408;
// The banner: red while the link is down or the depth alarm warns, amber for a saturated motor.
constexpr QRgb kWarnDay = 0xc62828, kWarnNight = 0x7a0000, kWarnNightText = 0xf0a0a0;
constexpr QRgb kCautionDay = 0xffc107, kCautionNight = 0x4a3000;

// The widest texts the figures are sized for.
constexpr const char* kWidestDepth = "-88.88";
constexpr const char* kWidestDifference = "浅于目标 88.88";
constexpr const char* kWidestSpeed = "下潜 88.8";
constexpr const char* kWidestDuration = "88 分 88 秒";
constexpr const char* kWidestDiveTime = "88:88:88";

LargeFigure* figure(const char* name, const QString& accessibleName, const char* widest)
{
    auto* f = new LargeFigure;
    f->setObjectName(name);
    f->setAccessibleName(accessibleName);
    f->setWidest(QString::fromUtf8(widest));
    return f;
}

QString labelOf(Field f) { return fromUtf8(rowOf(f).label); }
// The depths' unit, which the difference and the vertical speed are in too.
QString depthUnit() { return fromUtf8(rowOf(Field::CurrentDepth).unit); }
// A figure's caption: what it is, and its unit in brackets.
QString captionOf(const QString& what, const QString& unit) { return what + QStringLiteral("（") + unit + QStringLiteral("）"); }

// A layout keeps the sizes it worked out until it is laid out again: asked before that, it
// would answer for the type it had.
void forgetSizes(QLayoutItem* item)
{
    item->invalidate();
    if (QLayout* layout = item->layout())
        for (int i = 0; i < layout->count(); ++i) forgetSizes(layout->itemAt(i));
}

// A pixel size for `font` at which `widest` fits into `width`, `wanted` at most.
int fitting(QFont font, int wanted, const QString& widest, int width)
{
    font.setPixelSize(std::max(wanted, 1));
    // The text is measured once, at the wanted size, and the size shrunk in proportion: wanted 100
    // with an advance of 400 in a width of 300 gives 75. The check for 0 keeps the divisor valid.
    const int advance = QFontMetrics(font).horizontalAdvance(widest);
    if (advance <= width || advance == 0) return wanted;
    return std::max(1, wanted * width / advance);
}

} // namespace

DiveDisplay::DiveDisplay(Session& session, const DiveReadout& readout, Alarm* alarm, Clock& clock, QWidget* parent)
    : QWidget(parent), session_(session), readout_(readout), alarm_(alarm), clock_(clock), banner_(new BannerLabel),
      depth_(figure("currentDepth", labelOf(Field::CurrentDepth), kWidestDepth)),
      difference_(figure("depthDifference", QStringLiteral("深度差（当前减目标）"), kWidestDifference)),
      target_(figure("targetDepth", labelOf(Field::TargetDepth), kWidestDepth)),
      speed_(figure("verticalSpeed", QStringLiteral("垂直速度"), kWidestSpeed)),
      sinceRecord_(figure("sinceLastRecord", QStringLiteral("距上次记录"), kWidestDuration)),
      diveTime_(figure("diveTime", QStringLiteral("潜水时间"), kWidestDiveTime)),
      maxDepth_(figure("maxDepth", QStringLiteral("最大深度"), kWidestDepth)),
      log_(new RecentLogView), quality_(new QLabel), mark_(new QPushButton(QStringLiteral("标记"))), mute_(new QPushButton(QStringLiteral("静音")))
{
    setObjectName("diveDisplay");
    setWindowTitle(QStringLiteral("潜水显示"));
    resize(520, 640);
    setMinimumSize(320, 400);

    banner_->setObjectName("linkBanner");
    banner_->setAccessibleName(QStringLiteral("通信状态"));
    banner_->setAutoFillBackground(true);
    depth_->setAlignment(Qt::AlignCenter);
    depth_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    difference_->setAlignment(Qt::AlignCenter);
    log_->setObjectName("recentLog");
    log_->setAccessibleName(QStringLiteral("最近的状态记录"));

    const auto caption = [this](const QString& text) {
        auto* label = new QLabel(text);
        captions_ << label;
        return label;
    };
    auto* figures = new QGridLayout;
    const struct {
        QString caption;
        LargeFigure* figure;
    } grid[] = {{captionOf(labelOf(Field::TargetDepth), depthUnit()), target_},
                {captionOf(QStringLiteral("垂直速度"), depthUnit() + QStringLiteral("/分")), speed_},
                {captionOf(QStringLiteral("最大深度"), depthUnit()), maxDepth_},
                {QStringLiteral("距上次记录"), sinceRecord_},
                {QStringLiteral("潜水时间"), diveTime_}};
    for (int i = 0; i < static_cast<int>(std::size(grid)); ++i) {
        figures->addWidget(caption(grid[i].caption), i / 2 * 2, i % 2);
        figures->addWidget(grid[i].figure, i / 2 * 2 + 1, i % 2);
    }
    figures->setColumnStretch(0, 1);
    figures->setColumnStretch(1, 1);

    mark_->setObjectName("mark");
    mark_->setToolTip(QStringLiteral("在状态记录、记录文件和曲线图中标记此刻（M）"));
    if (session_.replaying()) {
        mark_->setEnabled(false);
        mark_->setToolTip(QStringLiteral("回放中不能标记：标记是记录下来的那次下潜的"));
    }
    connect(mark_, &QPushButton::clicked, this, [this] { session_.mark(); });
    mute_->setObjectName("mute");
    mute_->setVisible(alarm_ != nullptr);
    mute_->setEnabled(false);
    connect(mute_, &QPushButton::clicked, this, [this] {
        alarm_->mute();
        mute_->setEnabled(false);
    });
    auto* open = new QPushButton(QStringLiteral("打开记录…"));
    open->setObjectName("openRecording");
    connect(open, &QPushButton::clicked, this, &DiveDisplay::openRecordingRequested);
    quality_->setObjectName("lineQuality");
    quality_->setAccessibleName(QStringLiteral("线路质量"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mark_);
    buttons->addWidget(quality_);
    buttons->addStretch();
    buttons->addWidget(mute_);
    buttons->addWidget(open);

    auto* depthBlock = new QVBoxLayout;
    depthBlock->addWidget(caption(captionOf(labelOf(Field::CurrentDepth), depthUnit())));
    depthBlock->addWidget(depth_, 1);
    depthBlock->addWidget(difference_);
    body_ = new QGridLayout;
    body_->addLayout(depthBlock, 0, 0);
    figures_ = figures;
    body_->addLayout(figures_, 1, 0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(banner_);
    layout->addLayout(body_, 3);
    layout->addWidget(caption(QStringLiteral("状态记录")));
    layout->addWidget(log_, 2);
    layout->addLayout(buttons);

    connect(new QShortcut(QKeySequence(Qt::Key_F2), this), &QShortcut::activated, this, &DiveDisplay::plotRequested);
    connect(new QShortcut(QKeySequence(Qt::Key_M), this), &QShortcut::activated, mark_, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_N), this), &QShortcut::activated, this, [this] { setNight(!night_); });

    setNight(false);
    scaleFonts();
    draw();
    session_.addSink(*this);
}

DiveDisplay::~DiveDisplay() { session_.removeSink(*this); }

void DiveDisplay::onTick(const TickReport&)
{
    // Looked at in each tick (the ticks go on while the run does), so that drawing costs no
    // wake-up of its own; what changed within a quarter of a second of the last drawing waits
    // for the next tick after it. Hidden, it is drawn when shown.
    if (isVisible() && (!drawnAt_ || clock_.now() - *drawnAt_ >= std::chrono::milliseconds(kRedrawMs))) draw();
}

// Skips the visibility and pace tests of onTick(), for changes after which no further tick may
// come, such as a failed line.
void DiveDisplay::refresh() { draw(); }

void DiveDisplay::addBar(QWidget* bar)
{
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->count() - 1, bar);
    scaleFonts();
}

void DiveDisplay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ticks draw nothing while the window is hidden, so its texts may be old when it appears.
    draw();
}

void DiveDisplay::setNight(bool night)
{
    night_ = night;
    QPalette palette = QApplication::palette(this);
    if (night) {
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
            palette.setColor(role, QColor::fromRgb(kNightBackground));
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, QColor::fromRgb(kNightFigure));
        palette.setColor(QPalette::Button, QColor::fromRgb(kNightButton));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgb(kNightStale));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgb(kNightStale));
    }
    setPalette(palette);
    QPalette captionPalette = palette;
    if (night) captionPalette.setColor(QPalette::WindowText, QColor::fromRgb(kNightCaption));
    for (QLabel* label : captions_) label->setPalette(captionPalette);
    // The figures and the banner take the new colours at their next drawing.
    drawn_.reset();
    draw();
}

QColor DiveDisplay::staleColour() const { return QColor::fromRgb(night_ ? kNightStale : kStaleGrey); }

void DiveDisplay::draw()
{
    const bool muteable = alarm_ && alarm_->sounding();
    if (mute_->isEnabled() != muteable) mute_->setEnabled(muteable);
    const DiveReadout::Texts texts = readout_.texts();
    if (drawn_ && texts == *drawn_) return;
    drawnAt_ = clock_.now();

    for (const auto& [label, shown] : {std::pair{depth_, &texts.depth}, {difference_, &texts.difference},
                                       {target_, &texts.target}, {speed_, &texts.speed}, {maxDepth_, &texts.maxDepth}})
        showFigure(label, *shown);
    showFigure(sinceRecord_, {texts.sinceRecord, false});
    showFigure(diveTime_, {texts.diveTime, false});
    banner_->setBanner(fromUtf8(texts.banner), fromUtf8(texts.bannerName));
    if (!drawn_ || texts.bannerWarns != drawn_->bannerWarns || texts.bannerCautions != drawn_->bannerCautions ||
        texts.banner.empty() != drawn_->banner.empty())
        colourBanner(texts);
    if (!drawn_ || texts.quality != drawn_->quality) quality_->setText(fromUtf8(texts.quality));
    if (!drawn_ || texts.log != drawn_->log) {
        QStringList lines;
        for (const std::string& line : texts.log) lines << fromUtf8(line);
        log_->setEntries(lines);
    }
    drawn_ = texts;
}

void DiveDisplay::colourBanner(const DiveReadout::Texts& texts)
{
    // Red while the link is down or the depth alarm warns; amber for a saturated motor alone; a
    // replay's banner set off in the window's own colours.
    QPalette palette = this->palette();
    if (texts.bannerWarns) {
        palette.setColor(QPalette::Window, QColor::fromRgb(night_ ? kWarnNight : kWarnDay));
        palette.setColor(QPalette::WindowText, night_ ? QColor::fromRgb(kWarnNightText) : QColor(Qt::white));
    } else if (texts.bannerCautions) {
        palette.setColor(QPalette::Window, QColor::fromRgb(night_ ? kCautionNight : kCautionDay));
        if (!night_) palette.setColor(QPalette::WindowText, Qt::black);
    } else if (!texts.banner.empty()) {
        palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
    }
    banner_->setPalette(palette);
}

void DiveDisplay::showFigure(LargeFigure* label, const DiveReadout::Figure& figure)
{
    label->setText(fromUtf8(figure.text));
    const QColor colour = figure.stale ? staleColour() : palette().color(QPalette::WindowText);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    const QString description = figure.stale ? QString::fromUtf8(kStaleDescription) : QString();
    if (label->accessibleDescription() != description) label->setAccessibleDescription(description);
}

void DiveDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaleFonts();
}

void DiveDisplay::arrange()
{
    // A wide, low window (a laptop's screen shared with the plot) has the figures beside the
    // depth, where under it they would leave the depth no height.
    const bool wide = width() * 3 >= height() * 4;
    if (wide == wide_ && body_->indexOf(figures_) >= 0) return;
    wide_ = wide;
    body_->removeItem(figures_);
    body_->addLayout(figures_, wide ? 0 : 1, wide ? 1 : 0);
    body_->setHorizontalSpacing(wide ? 24 : 0);
}

void DiveDisplay::applyFonts(double scale)
{
    // By the window's height, and narrower when the window is too narrow for the figures.
    const int h = static_cast<int>(height() * scale);
    const int w = wide_ ? width() / 2 : width();
    const auto sized = [this](int pixels) {
        QFont f = font();
        f.setPixelSize(std::max(pixels, 1));
        return f;
    };
    depth_->setFont(sized(fitting(font(), h * 27 / 100, QString::fromUtf8(kWidestDepth), w * 92 / 100)));
    difference_->setFont(sized(fitting(font(), h * 7 / 100, QString::fromUtf8(kWidestDifference), w * 92 / 100)));
    int figurePixels = h * (wide_ ? 8 : 6) / 100;
    for (const char* widest : {kWidestDepth, kWidestSpeed, kWidestDuration, kWidestDiveTime})
        figurePixels = fitting(font(), figurePixels, QString::fromUtf8(widest), w * 44 / 100);
    for (LargeFigure* f : {target_, speed_, sinceRecord_, diveTime_, maxDepth_}) f->setFont(sized(figurePixels));
    const QFont small = sized(std::max(10, h * 3 / 100));
    banner_->setBannerFont(sized(std::max(12, h * 45 / 1000)));
    for (QLabel* label : captions_) label->setFont(small);
    log_->setFont(small);
    quality_->setFont(small);
    layout()->setSpacing(std::max(2, h / 100));
}

void DiveDisplay::scaleFonts()
{
    arrange();
    // Smaller type until everything fits: at its least size the window holds all it shows.
    double scale = 1;
    for (int attempt = 0; attempt < 12; ++attempt, scale *= 0.92) {
        applyFonts(scale);
        forgetSizes(layout());
        const QSize needed = layout()->totalMinimumSize();
        if (needed.height() <= height() && needed.width() <= width()) break;
    }
}

} // namespace sub
