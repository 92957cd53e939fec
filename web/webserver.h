// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/liverecord.h"
#include "web/route.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocketServer>

#include <chrono>
#include <cstdint>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace sub {

class LiveFeed;

// The page's server, on a thread of its own: a few resources built into the program, and a
// WebSocket that pushes the run to every page that watches it. It takes what the ticks
// handed on (LiveFeed) twice a second, or at once when something the page greys or
// says changed, and sends each page the same update.
//
// Everything a connection can make it keep is bounded (docs/reliability.md): a connection
// that has not sent a whole request head within headDeadline, or whose answer has not been
// taken within drainDeadline, is dropped; a head is never read beyond its 8 KiB; a request
// is looked at no more often than every examineEvery, however finely it trickles in; at most
// mostWaiting connections wait for an answer (a new one drops the oldest of them); at most
// mostViewers pages watch; a page that has more than mostQueuedBytes of updates not yet taken
// (beyond its welcome, which a slow phone may take a while to load) is dropped; and a page
// can send nothing but a WebSocket's own control frames.
class WebServer final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int mostViewers = 64;
        int mostWaiting = 64;
        // Of updates, beyond a page's welcome: a dozen or so, with as many again in the kernel.
        std::int64_t mostQueuedBytes = 8 * 1024;
        std::chrono::milliseconds headDeadline{5000};
        std::chrono::milliseconds drainDeadline{10000};
        std::chrono::milliseconds examineEvery{100};
        // Twice a second while values change: an update costs every page a write, and at the
        // full line rate four a second to ten pages came to more than 0.1 % of a core.
        std::chrono::milliseconds updateEvery{500};
        std::chrono::milliseconds takeEvery{1000}; // while no page watches: only what the ticks handed on is taken
        std::chrono::milliseconds soonestUpdate{100}; // after the last, when something urgent came
        // An update though nothing changed, as the run's clock moves on: once a second.
        std::chrono::milliseconds quietUpdate{900};
    };

    WebServer(LiveFeed& feed, RoutePolicy policy, Limits limits, QObject* parent = nullptr);
    ~WebServer() override;

    // On the server's thread.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return tcp_.serverPort(); }
    // Something urgent came; callable from any thread through a queued call.
    void wake();
    // The run is closing: a last update, then every page is told and let go.
    void shutDown();
    // Takes what the ticks handed on, and sends the pages an update when something changed (or
    // when they have heard nothing for a while). The server's timer calls it.
    void flush();

    int viewers() const { return static_cast<int>(viewers_.size()); }

signals:
    void shutDownDone();

private:
    struct Viewer {
        QWebSocket* socket;
        std::int64_t welcomeLeft; // bytes of its welcome not yet written out
    };
    struct Waiting {
        QTcpSocket* socket;
        std::int64_t deadline;       // ms on clock_
        std::int64_t examined = -1;  // when its bytes were last looked at
        bool unread = false;         // bytes came since
        bool answered = false;
    };

    void accept();
    void admit(QTcpSocket* socket);
    void readable(QTcpSocket* socket);
    void examine(Waiting& waiting);
    void answer(Waiting& waiting, const QByteArray& response);
    void takeLive(Waiting& waiting);
    void forget(QTcpSocket* socket);
    void dropWaiting(QTcpSocket* socket); // at once, whatever it was waiting for
    void sweep();
    void viewerArrived();
    void dropViewer(QWebSocket* viewer);
    void paceUpdates();
    void sendUpdate();
    std::vector<Waiting>::iterator find(QTcpSocket* socket);
    std::vector<Viewer>::iterator find(QWebSocket* viewer);
    std::int64_t now() const { return clock_.elapsed(); }

    LiveFeed& feed_;
    const RoutePolicy policy_;
    const Limits limits_;
    QElapsedTimer clock_;
    QTcpServer tcp_;
    QWebSocketServer sockets_;
    QTimer updates_, sweeps_, urgent_;
    LiveRecord record_;
    QByteArray welcome_; // for the record as it stands; empty once news came
    std::vector<Waiting> waiting_;
    std::vector<Viewer> viewers_;
    std::int64_t lastUpdate_ = -1'000'000;
    bool closing_ = false;
    QByteArray resources_[4]; // each Resource's whole answer
};

} // namespace sub
