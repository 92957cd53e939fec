// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headlessconsole.h"

#include "stdio/standardstreams.h"
#include "telemetry/formats.h"

#include <QCoreApplication>

namespace sub {
namespace {

void sayLine(StandardStreams::Stream to, std::string line) { standardStreams().post(to, std::move(line) + "\n"); }

} // namespace

HeadlessConsole::HeadlessConsole(Run& run) : run_(run)
{
    run_.session().addLogListener(*this);
    // A replay waits for stdout's reader rather than lose its lines.
    run_.replayWaitsFor([] { return standardStreams().hasRoom(); });
    timer_.setObjectName("Timer1");
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        run_.tickDue();
        // A replay with more due than a step plays is stepped again at once.
        if (const int interval = static_cast<int>(run_.tickInterval().count()); timer_.interval() != interval)
            timer_.setInterval(interval);
    });
    Run::Front front;
    front.lineFailed = [this](const PortError& error) {
        timer_.stop();
        // As the windows report it, and as a start that fails does.
        sayLine(StandardStreams::Stream::Err, portErrorLine(error));
        QCoreApplication::exit(1);
    };
    front.ended = [this](std::string_view why, const Stamp& at) { onLogAppended("运行结束：" + std::string(why), at); };
    front.replayEnded = [this] {
        timer_.stop();
        run_.stop("回放结束");
        QCoreApplication::exit(0);
    };
    run_.setFront(std::move(front));
}

// The Front's functions hold this object's address and the run lives on, so both ties to it are
// cut here.
HeadlessConsole::~HeadlessConsole()
{
    run_.session().removeLogListener(*this);
    run_.setFront({});
}

bool HeadlessConsole::start(const std::string& device)
{
    if (const auto failure = run_.start(device)) {
        if (failure->port) sayLine(StandardStreams::Stream::Err, portErrorLine(*failure->port));
        else sayOnStderr(failure->text);
        return false;
    }
    // A run with no window says once that it is under way; its log has no line until
    // something happens.
    if (!run_.replaying()) sayOnStderr("reading " + device + " without a window; the status log follows on stdout");
    timer_.start(static_cast<int>(run_.tickInterval().count()));
    return true;
}

void HeadlessConsole::onLogAppended(std::string_view text, const Stamp& at)
{
    sayLine(StandardStreams::Stream::Out, clockText(at.wall) + " " + withoutLineEnds(text));
}

} // namespace sub
