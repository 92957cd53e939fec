// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headlessconsole.h"

#include "telemetry/formats.h"

#include <QCoreApplication>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace sub {
namespace {

void sayOnStderr(const std::string& line)
{
    std::fprintf(stderr, "subconsole: %s\n", line.c_str());
    std::fflush(stderr);
}

FileWriter::Limits stdoutLimits()
{
    FileWriter::Limits limits;
    limits.queueBytes = std::size_t{1} << 16; // hundreds of entries
    limits.flushInterval = std::chrono::milliseconds(50);
    limits.closeWait = std::chrono::milliseconds(500);
    return limits;
}

} // namespace

HeadlessConsole::HeadlessConsole(Run& run)
    : run_(run), stdout_({::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)}, stdoutLimits())
{
    run_.session().addLogListener(*this);
    // A replay waits for stdout's reader rather than lose its lines.
    run_.replayWaitsFor([this] { return stdout_.hasRoom(); });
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
        std::fprintf(stderr, "%s\n", portErrorLine(error).c_str());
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

HeadlessConsole::~HeadlessConsole()
{
    run_.session().removeLogListener(*this);
    run_.setFront({});
}

bool HeadlessConsole::start(const std::string& device)
{
    if (const auto failure = run_.start(device)) {
        std::fprintf(stderr, "%s\n", failure->port ? portErrorLine(*failure->port).c_str()
                                                    : ("subconsole: " + failure->text).c_str());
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
    std::string line = clockText(at.wall) + " ";
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    stdout_.post(0, line + "\n");
    if (stdout_.news().linesDropped) sayOnStderr("the status log on stdout lost lines: its reader did not keep up");
}

} // namespace sub
