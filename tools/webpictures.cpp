// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the browser page (--serve) with a sample dive into PNG files for the docs, as
// Debian's Chromium draws it at a phone's size and at a laptop's:
//   webpictures OUTPUT_DIR
#include "serial/noport.h"
#include "session/session.h"
#include "telemetry/decoding.h"
#include "telemetry/record.h"
#include "web/livefeed.h"
#include "web/liveview.h"
#include "web/webserver.h"

#include "chromium.h"
#include "fakeclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Four and a half minutes of a dive: to 5 m, held, then on towards 12.5 m, the motors pushing
// with the error and trimming against the rate, the self-test's answers and a new target in
// the log, and a second and a half of silence on the line along the way. The server takes it
// in as it goes, as it would a few times a second.
void dive(sub::Session& session, FakeClock& clock, sub::WebServer& server)
{
    const std::vector<std::uint8_t> marker(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    session.tick(marker, clock.advance(std::chrono::milliseconds(100)));
    session.startSelfTest();
    double depth = 0, rate = 0, target = 5;
    for (int tick = 0; tick < 2700; ++tick) {
        if (tick == 2300) {
            session.beginTargetDepth();
            session.submitTargetDepth("12.5");
            target = 12.5;
        }
        const double error = target - depth;
        rate += (std::clamp(error * 0.04, -0.15, 0.15) - rate) * 0.05;
        depth += rate * 0.1;
        std::vector<std::uint8_t> bytes = marker;
        for (int m = 1; m <= sub::kMotorCount; ++m) {
            const double push = std::clamp(error * (m <= 4 ? 6.0 : -2.0) - rate * (m <= 4 ? 30 : -15) + m % 4, -100.0, 100.0);
            sub::encode(sub::motorField(m), push).appendTo(bytes);
        }
        sub::encode(sub::Field::CurrentDepth, depth).appendTo(bytes);
        sub::encode(sub::Field::TargetDepth, target).appendTo(bytes);
        if (tick >= 5 && tick < 5 + sub::kMotorCount)
            sub::Record{sub::kSelfTestResultId, sub::RecordKind::SelfTestResult, static_cast<std::uint16_t>(tick - 4)}.appendTo(bytes);
        const bool silent = tick >= 1700 && tick < 1715;
        session.tick(silent ? std::vector<std::uint8_t>{} : bytes, clock.advance(std::chrono::milliseconds(100)));
        if (tick % 10 == 9) server.flush();
    }
}

bool save(Chromium& browser, const QString& url, int width, int height, bool phone, const QString& file)
{
    const QString page = browser.open(url, width, height, phone, phone ? 2 : 1);
    const bool shown = browser.waitUntil(page, "document.body.dataset.live === 'yes' && "
                                               "document.getElementById('depth').dataset.v !== undefined", 20000);
    if (!shown) return false;
    // The page draws on its next frame; the fonts are in by then.
    browser.evaluate(page, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    browser.waitUntil(page, "document.fonts.status === 'loaded'", 5000);
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(browser.screenshot(page, phone)) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        const bool asked = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
        std::fputs("usage: webpictures [OUTPUT_DIR]\nRenders the page --serve serves, with a sample dive, as "
                   "Chromium draws it on a phone and a laptop (web-phone.png, web-laptop.png).\n",
                   asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    // The times of day the pictures show, the same wherever they are made.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QCoreApplication app(argc, argv);
    const QDir out(argc > 1 ? argv[1] : ".");

    sub::NoPort port; // the pictures are drawn from no line
    FakeClock clock; // the tests' clock, from 2026-12-22 08:00:00 UTC: the same times at every run
    sub::Session session(port, clock, [](std::chrono::milliseconds) {});
    session.begin(clock.now(), clock.wallNow());
    sub::LiveFeed feed;
    sub::LiveView view(session, feed);
    session.addSink(view);
    session.addLogListener(view);
    (void)view.begin({});
    sub::WebServer server(feed, {{}, true}, {});
    QString error;
    if (!server.listen(QHostAddress::LocalHost, 0, error)) {
        std::fprintf(stderr, "webpictures: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    dive(session, clock, server);
    Chromium browser;
    if (!browser.ok()) {
        std::fprintf(stderr, "webpictures: %s\n", qPrintable(browser.problem));
        return 1;
    }
    const QString url = QString("http://127.0.0.1:%1/").arg(server.port());
    if (!save(browser, url, 390, 844, true, out.filePath("web-phone.png")) ||
        !save(browser, url, 1280, 800, false, out.filePath("web-laptop.png"))) {
        std::fprintf(stderr, "webpictures: the page showed no dive\n");
        return 1;
    }
    return 0;
}
