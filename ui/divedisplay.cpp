// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/divedisplay.h"

#include "session/alarm.h"
#include "session/session.h"
#include "telemetry/fieldtable.h"
#include "ui/largefigure.h"
#include "ui/stalecue.h"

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

// An old value's grey: 5.7:1 on the light window, readable and plainly paler than black.
constexpr QRgb kStaleGrey = 0x666666;

// The widest texts the figures are sized for.
constexpr const char* kWidestDepth = "-88.88";
constexpr const char* kWidestFigure = "下潜 88.8";
constexpr const char* kWidestDuration = "88 分 88 秒";

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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

// A pixel size for `font` at which `widest` fits into `width`, `wanted` at most.
int fitting(QFont font, int wanted, const QString& widest, int width)
{
    font.setPixelSize(std::max(wanted, 1));
    const int advance = QFontMetrics(font).horizontalAdvance(widest);
    if (advance <= width || advance == 0) return wanted;
    return std::max(1, wanted * width / advance);
}

} // namespace

DiveDisplay::DiveDisplay(Session& session, const DiveReadout& readout, Alarm* alarm, Clock& clock, QWidget* parent)
    : QWidget(parent), session_(session), readout_(readout), alarm_(alarm), clock_(clock), banner_(new QLabel),
      depth_(figure("currentDepth", labelOf(Field::CurrentDepth), kWidestDepth)),
      target_(figure("targetDepth", labelOf(Field::TargetDepth), kWidestDepth)),
      difference_(figure("depthDifference", QStringLiteral("深度差（当前减目标）"), kWidestDepth)),
      speed_(figure("verticalSpeed", QStringLiteral("垂直速度"), kWidestFigure)),
      sinceRecord_(figure("sinceLastRecord", QStringLiteral("距上次记录"), kWidestDuration)), log_(new QLabel),
      mute_(new QPushButton(QStringLiteral("静音")))
{
    setObjectName("diveDisplay");
    setWindowTitle(QStringLiteral("潜水显示"));
    resize(520, 640);
    setMinimumSize(320, 400);

    banner_->setObjectName("linkBanner");
    banner_->setAccessibleName(QStringLiteral("通信状态"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setAutoFillBackground(true);
    depth_->setAlignment(Qt::AlignCenter);
    depth_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    log_->setObjectName("recentLog");
    log_->setAccessibleName(QStringLiteral("最近的状态记录"));
    log_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    log_->setTextFormat(Qt::PlainText);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const auto caption = [this](const QString& text) {
        auto* label = new QLabel(text);
        captions_ << label;
        return label;
    };
    auto* figures = new QGridLayout;
    figures->addWidget(caption(captionOf(labelOf(Field::TargetDepth), depthUnit())), 0, 0);
    figures->addWidget(target_, 1, 0);
    figures->addWidget(caption(captionOf(QStringLiteral("深度差"), depthUnit())), 0, 1);
    figures->addWidget(difference_, 1, 1);
    figures->addWidget(caption(captionOf(QStringLiteral("垂直速度"), depthUnit() + QStringLiteral("/分"))), 2, 0);
    figures->addWidget(speed_, 3, 0);
    figures->addWidget(caption(QStringLiteral("距上次记录")), 2, 1);
    figures->addWidget(sinceRecord_, 3, 1);
    figures->setHorizontalSpacing(24);
    figures->setColumnStretch(0, 1);
    figures->setColumnStretch(1, 1);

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
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mute_);
    buttons->addWidget(open);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(banner_);
    layout->addWidget(caption(captionOf(labelOf(Field::CurrentDepth), depthUnit())));
    layout->addWidget(depth_, 1);
    layout->addLayout(figures);
    layout->addWidget(caption(QStringLiteral("状态记录")));
    layout->addWidget(log_);
    layout->addLayout(buttons);

    connect(new QShortcut(QKeySequence(Qt::Key_F2), this), &QShortcut::activated, this, &DiveDisplay::plotRequested);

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

void DiveDisplay::refresh() { draw(); }

void DiveDisplay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    draw();
}

void DiveDisplay::draw()
{
    const bool muteable = alarm_ && alarm_->sounding();
    if (mute_->isEnabled() != muteable) mute_->setEnabled(muteable);
    const DiveReadout::Texts texts = readout_.texts();
    if (texts == drawn_) return;
    drawnAt_ = clock_.now();

    showFigure(depth_, texts.depth);
    showFigure(target_, texts.target);
    showFigure(difference_, texts.difference);
    showFigure(speed_, texts.speed);
    if (texts.sinceRecord != drawn_.sinceRecord) sinceRecord_->setText(fromUtf8(texts.sinceRecord));
    if (texts.banner != drawn_.banner) banner_->setText(fromUtf8(texts.banner));
    if (texts.bannerWarns != drawn_.bannerWarns || texts.banner.empty() != drawn_.banner.empty()) {
        // Red while the link is down; a replay's banner set off in the window's own colours.
        QPalette palette = this->palette();
        if (texts.bannerWarns) {
            palette.setColor(QPalette::Window, QColor(0xc6, 0x28, 0x28));
            palette.setColor(QPalette::WindowText, Qt::white);
        } else if (!texts.banner.empty()) {
            palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
        }
        banner_->setPalette(palette);
    }
    if (texts.log != drawn_.log) {
        QStringList lines;
        for (const std::string& line : texts.log) lines << fromUtf8(line);
        log_->setText(lines.join('\n'));
    }
    drawn_ = texts;
}

void DiveDisplay::showFigure(LargeFigure* label, const DiveReadout::Figure& figure)
{
    const QString text = fromUtf8(figure.text);
    label->setText(text);
    const bool stale = label->accessibleDescription() == QString::fromUtf8(kStaleDescription);
    if (stale == figure.stale) return;
    QPalette palette = this->palette();
    if (figure.stale) palette.setColor(QPalette::WindowText, QColor::fromRgb(kStaleGrey));
    label->setPalette(palette);
    label->setAccessibleDescription(figure.stale ? QString::fromUtf8(kStaleDescription) : QString());
}

void DiveDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaleFonts();
}

void DiveDisplay::scaleFonts()
{
    // By the window's height, and narrower when the window is too narrow for the figures.
    const int h = height(), w = width();
    const auto sized = [this](int pixels) {
        QFont f = font();
        f.setPixelSize(std::max(pixels, 1));
        return f;
    };
    const QFont big = sized(fitting(font(), h * 27 / 100, QString::fromUtf8(kWidestDepth), w * 92 / 100));
    int figurePixels = h * 7 / 100;
    for (const char* widest : {kWidestFigure, kWidestDuration})
        figurePixels = fitting(font(), figurePixels, QString::fromUtf8(widest), w * 42 / 100);
    const QFont figures = sized(figurePixels);
    const QFont small = sized(std::max(12, h * 3 / 100));
    depth_->setFont(big);
    for (LargeFigure* f : {target_, difference_, speed_, sinceRecord_}) f->setFont(figures);
    banner_->setFont(sized(std::max(14, h * 5 / 100)));
    banner_->setMinimumHeight(QFontMetrics(banner_->font()).height() * 3 / 2);
    for (QLabel* label : captions_) label->setFont(small);
    log_->setFont(small);
    log_->setMinimumHeight(QFontMetrics(small).lineSpacing() * static_cast<int>(DiveReadout::kLogLines));
}

} // namespace sub
