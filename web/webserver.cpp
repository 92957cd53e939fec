// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webserver.h"

#include "web/livefeed.h"
#include "web/requesthead.h"
#include "web/responses.h"

#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>

#include <sys/socket.h>

#include <algorithm>

// The page's resources are in a static library: they are registered by name.
static void initialisePageResources() { Q_INIT_RESOURCE(page); }

namespace sub {
namespace {

// A page sends nothing but the WebSocket's control frames (a close, a ping): anything more
// ends it.
constexpr qint64 kMostIncoming = 1024;
// What the kernel holds for a page beyond what the server queues, and of what a client sends
// beyond what the server reads.
constexpr int kSendBuffer = 8 * 1024;
constexpr int kReceiveBuffer = 16 * 1024;
// How long pages have, once the run closes, to take their last update and the close.
constexpr int kClosingGrace = 500;

QByteArray resourceAnswer(Resource resource, const char* file)
{
    QFile f(QString(":/web/") + file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray::fromStdString(statusResponse(404));
    const QByteArray body = f.readAll();
    return QByteArray::fromStdString(okResponse(contentTypeOf(resource), std::string_view(body.constData(), body.size())));
}

} // namespace

WebServer::WebServer(LiveFeed& feed, RoutePolicy policy, Limits limits, QObject* parent)
    : QObject(parent), feed_(feed), policy_(std::move(policy)), limits_(limits),
      sockets_(QStringLiteral("subconsole"), QWebSocketServer::NonSecureMode)
{
    initialisePageResources();
    clock_.start();
    resources_[static_cast<int>(Resource::Page)] = resourceAnswer(Resource::Page, "index.html");
    resources_[static_cast<int>(Resource::Style)] = resourceAnswer(Resource::Style, "page.css");
    resources_[static_cast<int>(Resource::Script)] = resourceAnswer(Resource::Script, "page.js");
    resources_[static_cast<int>(Resource::Icon)] = resourceAnswer(Resource::Icon, "icon.png");

    sockets_.setHandshakeTimeout(static_cast<int>(limits_.headDeadline.count()));
    connect(&tcp_, &QTcpServer::newConnection, this, &WebServer::accept);
    connect(&sockets_, &QWebSocketServer::newConnection, this, &WebServer::viewerArrived);
    updates_.setInterval(limits_.takeEvery);
    connect(&updates_, &QTimer::timeout, this, &WebServer::flush);
    sweeps_.setInterval(limits_.examineEvery);
    connect(&sweeps_, &QTimer::timeout, this, &WebServer::sweep);
    urgent_.setSingleShot(true);
    connect(&urgent_, &QTimer::timeout, this, &WebServer::flush);
}

WebServer::~WebServer()
{
    for (const Viewer& viewer : viewers_) delete viewer.socket;
    for (const Waiting& w : waiting_) delete w.socket;
}

bool WebServer::listen(const QHostAddress& address, quint16 port, QString& error)
{
    if (!tcp_.listen(address, port)) {
        error = tcp_.errorString();
        return false;
    }
    updates_.start();
    return true;
}

void WebServer::wake()
{
    if (closing_) return;
    const std::int64_t since = now() - lastUpdate_;
    if (since >= limits_.soonestUpdate.count()) flush();
    else if (!urgent_.isActive()) urgent_.start(static_cast<int>(limits_.soonestUpdate.count() - since));
}

void WebServer::accept()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        if (closing_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        admit(socket);
    }
}

void WebServer::admit(QTcpSocket* socket)
{
    if (static_cast<int>(waiting_.size()) >= limits_.mostWaiting) dropWaiting(waiting_.front().socket);
    // Qt reads no further than this, and the kernel holds little more: the rest of a huge
    // head, or of a body, stays with the client, which has to stop sending.
    socket->setReadBufferSize(static_cast<qint64>(RequestHead::kMostBytes));
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    waiting_.push_back({socket, now() + limits_.headDeadline.count()});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    if (!sweeps_.isActive()) sweeps_.start();
    if (socket->bytesAvailable()) readable(socket);
}

std::vector<WebServer::Waiting>::iterator WebServer::find(QTcpSocket* socket)
{
    return std::find_if(waiting_.begin(), waiting_.end(), [socket](const Waiting& w) { return w.socket == socket; });
}

void WebServer::readable(QTcpSocket* socket)
{
    const auto it = find(socket);
    if (it == waiting_.end()) return;
    // What follows an answered request is left unread: once Qt's buffer is full, the kernel's
    // fills and the client has to stop sending, until it closes or the deadline drops it.
    if (it->answered) return;
    // However finely a head trickles in, it is looked at no more often than this.
    if (now() - it->examined < limits_.examineEvery.count()) it->unread = true;
    else examine(*it);
}

void WebServer::examine(Waiting& waiting)
{
    waiting.examined = now();
    waiting.unread = false;
    const QByteArray bytes = waiting.socket->peek(static_cast<qint64>(RequestHead::kMostBytes));
    RequestHead head;
    switch (RequestHead::parse(std::string_view(bytes.constData(), bytes.size()), head)) {
    case RequestHead::Outcome::Incomplete: return;
    case RequestHead::Outcome::TooLarge: answer(waiting, QByteArray::fromStdString(statusResponse(431))); return;
    case RequestHead::Outcome::Malformed: answer(waiting, QByteArray::fromStdString(statusResponse(400))); return;
    case RequestHead::Outcome::Complete: break;
    }
    const Route r = route(head, policy_);
    switch (r.kind) {
    case Route::Kind::Serve: {
        const QByteArray& whole = resources_[static_cast<int>(r.resource)];
        answer(waiting, head.method == "HEAD" ? whole.left(whole.indexOf("\r\n\r\n") + 4) : whole);
        return;
    }
    case Route::Kind::Live: takeLive(waiting); return;
    default: answer(waiting, QByteArray::fromStdString(refusalResponse(r.kind, r.location))); return;
    }
}

void WebServer::answer(Waiting& waiting, const QByteArray& response)
{
    waiting.answered = true;
    waiting.deadline = now() + limits_.drainDeadline.count();
    QTcpSocket* socket = waiting.socket;
    socket->readAll();
    // Once the answer is out, this end stops sending and reads on until the client closes (or
    // the deadline): closing at once would throw away an answer the client has not read yet
    // if it is still sending (a head too large is), as the kernel then resets the connection.
    connect(socket, &QTcpSocket::bytesWritten, this, [socket] {
        if (socket->bytesToWrite() == 0) ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    });
    socket->write(response);
}

void WebServer::takeLive(Waiting& waiting)
{
    if (closing_ || viewers() >= limits_.mostViewers) {
        answer(waiting, QByteArray::fromStdString(statusResponse(503)));
        return;
    }
    QTcpSocket* socket = waiting.socket;
    waiting_.erase(find(socket));
    if (waiting_.empty()) sweeps_.stop(); // no timer runs for the pages that watch
    socket->disconnect(this);
    socket->setReadBufferSize(4096);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
    // A page let go is reset at once: what it did not read is not left queued in the kernel,
    // sent on for minutes to a window that never opens.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    sockets_.handleConnection(socket); // reads the head it was peeked from
}

void WebServer::forget(QTcpSocket* socket)
{
    const auto it = find(socket);
    if (it != waiting_.end()) waiting_.erase(it);
    socket->deleteLater();
    if (waiting_.empty()) sweeps_.stop();
}

void WebServer::dropWaiting(QTcpSocket* socket)
{
    socket->disconnect(this);
    forget(socket);
    socket->abort();
}

void WebServer::sweep()
{
    const std::int64_t t = now();
    std::vector<QTcpSocket*> late, unread;
    for (const Waiting& w : waiting_) {
        if (t >= w.deadline) late.push_back(w.socket);
        else if (w.unread && t - w.examined >= limits_.examineEvery.count()) unread.push_back(w.socket);
    }
    for (QTcpSocket* socket : late) dropWaiting(socket);
    for (QTcpSocket* socket : unread)
        if (const auto it = find(socket); it != waiting_.end()) examine(*it);
}

void WebServer::viewerArrived()
{
    // What the ticks handed on is taken first: a new page's welcome is as new as the others'
    // last update, and the updates it then gets carry nothing twice.
    flush();
    while (QWebSocket* viewer = sockets_.nextPendingConnection()) {
        if (closing_ || viewers() >= limits_.mostViewers) {
            viewer->abort();
            viewer->deleteLater();
            continue;
        }
        viewer->setMaxAllowedIncomingFrameSize(kMostIncoming);
        viewer->setMaxAllowedIncomingMessageSize(kMostIncoming);
        viewer->setReadBufferSize(4096);
        // The page only reads: a message from it is refused, and the page let go.
        const auto refuse = [viewer] { viewer->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("只读")); };
        connect(viewer, &QWebSocket::textMessageReceived, viewer, refuse);
        connect(viewer, &QWebSocket::binaryMessageReceived, viewer, refuse);
        connect(viewer, &QWebSocket::disconnected, this, [this, viewer] { dropViewer(viewer); });
        connect(viewer, &QWebSocket::bytesWritten, this, [this, viewer](qint64 written) {
            if (const auto it = find(viewer); it != viewers_.end()) it->welcomeLeft = std::max<qint64>(0, it->welcomeLeft - written);
        });
        if (welcome_.isEmpty()) welcome_ = QByteArray::fromStdString(record_.welcome());
        viewers_.push_back({viewer, welcome_.size()});
        viewer->sendBinaryMessage(welcome_);
        viewer->flush();
    }
    paceUpdates();
}

void WebServer::paceUpdates()
{
    const auto every = viewers_.empty() ? limits_.takeEvery : limits_.updateEvery;
    if (updates_.intervalAsDuration() != every) updates_.setInterval(every);
}

std::vector<WebServer::Viewer>::iterator WebServer::find(QWebSocket* viewer)
{
    return std::find_if(viewers_.begin(), viewers_.end(), [viewer](const Viewer& v) { return v.socket == viewer; });
}

void WebServer::dropViewer(QWebSocket* viewer)
{
    const auto it = find(viewer);
    if (it == viewers_.end()) return;
    viewers_.erase(it);
    paceUpdates();
    viewer->disconnect(this);
    viewer->abort();
    viewer->deleteLater();
}

void WebServer::flush()
{
    urgent_.stop();
    LiveFeed::News news = feed_.take();
    const bool urgent = news.urgent;
    if (news.state || !news.points.empty() || !news.log.empty()) {
        record_.take(std::move(news));
        welcome_.clear();
    }
    if (viewers_.empty()) {
        record_.skipUpdate();
        lastUpdate_ = now();
        return;
    }
    // A value that changed, a log entry, or what the page greys: at once. A run that holds
    // still moves on only its clock, which the page shows to the second.
    if (urgent || record_.hasNews() || now() - lastUpdate_ >= limits_.quietUpdate.count()) sendUpdate();
}

void WebServer::sendUpdate()
{
    // JSON in UTF-8, sent as the bytes it is written in: a text frame would have each page's
    // copy turned into UTF-16 and back.
    const QByteArray message = QByteArray::fromStdString(record_.update());
    for (const Viewer& viewer : std::vector<Viewer>(viewers_)) {
        // A page that has not taken what it was sent is not sent more: it is let go, and
        // reloads what it missed when it comes back.
        if (viewer.socket->bytesToWrite() - viewer.welcomeLeft > limits_.mostQueuedBytes) dropViewer(viewer.socket);
        else {
            viewer.socket->sendBinaryMessage(message);
            viewer.socket->flush(); // now, rather than in another turn of the event loop
        }
    }
    lastUpdate_ = now();
}

void WebServer::shutDown()
{
    flush();
    closing_ = true;
    updates_.stop();
    tcp_.close();
    while (!waiting_.empty()) dropWaiting(waiting_.back().socket);
    for (const Viewer& viewer : std::vector<Viewer>(viewers_))
        viewer.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("运行结束"));
    QTimer::singleShot(kClosingGrace, this, [this] { thread()->quit(); });
}

} // namespace sub
