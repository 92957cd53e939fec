// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/signalexit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace sub {
namespace {

// Carries a signal from its handler into the Qt event loop: the handler writes to end 0 of a
// socket pair, and a notifier on end 1 wakes onSignal(). The pair is global because a handler is
// given no object, so only one SignalExit may live at a time.
int signalPipe[2] = {-1, -1};

void writeSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe in a signal handler; a full pipe already holds a signal to act on.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kIgnored[] = {SIGUSR1, SIGUSR2, SIGALRM};

} // namespace

SignalExit::SignalExit(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalExit::onSignal);

    struct sigaction action{};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call the signal interrupts returns, so that nothing the main thread
    // waits on (a terminal held by Ctrl+S) holds the end back.
    action.sa_flags = 0;
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
    for (const int s : kIgnored) std::signal(s, SIG_IGN);
}

SignalExit::~SignalExit()
{
    // The handlers go before the descriptors are closed, or a late signal would write to a closed
    // one.
    for (const int s : kSignals) std::signal(s, SIG_DFL);
    for (const int s : kIgnored) std::signal(s, SIG_DFL);
    for (int& fd : signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void SignalExit::onSignal()
{
    unsigned char number = 0;
    if (::read(signalPipe[1], &number, 1) != 1) return;
    emit received(number);
    // For SIGTERM, which is 15, the status is 143.
    QCoreApplication::exit(128 + number);
}

} // namespace sub
