// SPDX-License-Identifier: GPL-3.0-or-later
// The page's server on the loopback, against clients of the test's own: what it serves and with
// which headers, and what a bad client can make it keep or do (huge heads, slow ones, idle
// connections, garbage, a page that talks, a page that stops reading, too many pages). Its
// limits are made small here, so that each bound is reached within a second. And a console
// whose --serve cannot listen, which stops before it records anything.
#include "program.h"
#include "scratchdir.h"

#include "web/livefeed.h"
#include "web/webserver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

sub::WebServer::Limits smallLimits()
{
    sub::WebServer::Limits l;
    l.mostViewers = 3;
    l.mostWaiting = 8;
    l.mostQueuedBytes = 64 * 1024;
    l.headDeadline = 300ms;
    l.drainDeadline = 500ms;
    l.examineEvery = 20ms;
    l.updateEvery = 50ms;
    l.takeEvery = 50ms;
    l.soonestUpdate = 20ms;
    l.quietUpdate = 200ms;
    return l;
}

struct Served {
    explicit Served(std::string token = {}) : server(feed, {std::move(token), true}, smallLimits())
    {
        QString error;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        sub::LiveState state;
        state.ticked = true;
        state.now.sinceStart = 1234ms;
        state.fields[sub::Field::CurrentDepth] = {1455, 1200ms, false, false};
        feed.post(state, {}, false);
    }
    // A request sent whole; the answer, once the server has closed the connection.
    QByteArray ask(const QByteArray& request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_TRUE(socket.waitForConnected(2000));
        socket.write(request);
        QByteArray answer;
        const bool closed = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 3000);
        EXPECT_TRUE(closed);
        return answer + socket.readAll();
    }
    std::unique_ptr<QTcpSocket> connectRaw()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }
    QUrl liveUrl(const QString& path = "/live") const { return QUrl(QString("ws://127.0.0.1:%1%2").arg(server.port()).arg(path)); }

    sub::LiveFeed feed;
    sub::WebServer server;
};

QByteArray get(const QByteArray& target, const QByteArray& more = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

// A page of the test's: what it received, and whether it was closed and why.
struct Viewer {
    explicit Viewer(const QUrl& url)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) { messages << m; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
    }
    QWebSocket socket;
    QList<QByteArray> messages;
    bool closed = false;
};

TEST(WebServer, ServesItsOwnResourcesWithTheirHeadersAndRefusesTheRest)
{
    Served s;
    const QByteArray page = s.ask(get("/"));
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(page.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(page.contains("\r\nContent-Security-Policy: default-src 'none'; script-src 'self'"));
    EXPECT_TRUE(page.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
    EXPECT_TRUE(page.contains("\r\nCache-Control: no-store\r\n"));
    EXPECT_TRUE(page.contains("<html lang=\"zh-CN\">"));
    EXPECT_TRUE(s.ask(get("/page.js")).contains("\r\nContent-Type: text/javascript; charset=utf-8\r\n"));
    EXPECT_TRUE(s.ask(get("/page.css")).contains("\r\nContent-Type: text/css; charset=utf-8\r\n"));
    EXPECT_TRUE(s.ask(get("/icon.png")).contains("\r\n\r\n\x89PNG"));
    EXPECT_TRUE(s.ask(get("/../main.cpp")).startsWith("HTTP/1.1 404 "));
    EXPECT_TRUE(s.ask("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi").startsWith("HTTP/1.1 405 "));
    EXPECT_TRUE(s.ask("GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n").startsWith("HTTP/1.1 421 "));
    EXPECT_TRUE(s.ask(get("/live")).startsWith("HTTP/1.1 426 "));
    const QByteArray headers = s.ask("HEAD /page.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(headers.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(headers.endsWith("\r\n\r\n")); // and nothing after them
}

TEST(WebServer, WithATokenServesNothingWithoutIt)
{
    Served s("k9-Tx");
    EXPECT_TRUE(s.ask(get("/")).startsWith("HTTP/1.1 404 "));
    EXPECT_TRUE(s.ask(get("/k9-Tx/")).startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(s.ask(get("/k9-Tx")).contains("\r\nLocation: /k9-Tx/\r\n"));
    Viewer without(s.liveUrl());
    Viewer with(s.liveUrl("/k9-Tx/live"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return without.closed && !with.messages.isEmpty(); }, 3000));
    EXPECT_TRUE(without.messages.isEmpty());
}

TEST(WebServer, AHugeHeadIsRefusedAfterItsEightKilobytesAndGarbageAtOnce)
{
    Served s;
    auto huge = s.connectRaw();
    QByteArray answer;
    QObject::connect(huge.get(), &QTcpSocket::readyRead, [&] { answer += huge->readAll(); });
    huge->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ");
    // A megabyte offered: the answer comes once the first 8 KiB are in, and the line closes.
    for (int i = 0; i < 256 && huge->state() == QAbstractSocket::ConnectedState; ++i) {
        huge->write(QByteArray(4096, 'a'));
        huge->waitForBytesWritten(100);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return huge->state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 431 ")) << answer.left(60).toStdString();

    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(s.ask(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)).startsWith("HTTP/1.1 400 "));
    EXPECT_LT(took.elapsed(), smallLimits().headDeadline.count()); // not waited out
}

TEST(WebServer, ASlowHeadIsDroppedAtItsDeadlineHoweverFinelyItTrickles)
{
    Served s;
    auto slow = s.connectRaw();
    const QByteArray head = get("/");
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < head.size() - 1 && slow->state() == QAbstractSocket::ConnectedState; ++i) {
        slow->write(head.mid(i, 1));
        slow->flush();
        QTest::qWait(15);
    }
    EXPECT_EQ(slow->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(slow->readAll().isEmpty()); // no answer: dropped
    EXPECT_GE(took.elapsed(), smallLimits().headDeadline.count());
}

TEST(WebServer, IdleConnectionsBeyondTheBoundMakeWayAndAPageStillLoads)
{
    Served s;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(s.connectRaw());
    QTest::qWait(100);
    int open = 0;
    for (auto& socket : idle) {
        socket->readAll();
        open += socket->state() == QAbstractSocket::ConnectedState;
    }
    EXPECT_LE(open, smallLimits().mostWaiting);
    EXPECT_TRUE(s.ask(get("/")).startsWith("HTTP/1.1 200 "));
    // And the rest go at their deadline.
    QTest::qWait(static_cast<int>(smallLimits().headDeadline.count()) + 200);
    for (auto& socket : idle) EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
}

TEST(WebServer, APageHasTheStateAtOnceThenUpdatesAndIsLetGoWhenItSendsAnything)
{
    Served s;
    Viewer viewer(s.liveUrl());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.messages.isEmpty(); }, 3000));
    const QJsonObject welcome = QJsonDocument::fromJson(viewer.messages[0]).object();
    EXPECT_EQ(welcome["kind"].toString(), "welcome");
    EXPECT_EQ(welcome["t"].toInt(), 1234);
    EXPECT_EQ(s.server.viewers(), 1);
    // Nothing new: an update anyway, now and then, so the page knows it is heard.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.messages.size() >= 2; }, 3000));
    EXPECT_EQ(QJsonDocument::fromJson(viewer.messages[1]).object()["kind"].toString(), "update");

    viewer.socket.sendTextMessage("设定目标深度 20");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.closed; }, 3000));
    EXPECT_EQ(viewer.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.server.viewers() == 0; }, 1000));
}

TEST(WebServer, PagesBeyondTheBoundAreRefusedAndAPageThatStopsReadingIsDropped)
{
    Served s;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 3; ++i) viewers.push_back(std::make_unique<Viewer>(s.liveUrl()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.viewers() == 3; }, 3000));
    Viewer fourth(s.liveUrl());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fourth.closed; }, 3000));
    EXPECT_TRUE(fourth.messages.isEmpty());

    // One of the three stops reading (its handshake by hand, then nothing read, with a small
    // window), while the log brings news that fill a queue.
    viewers.pop_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.viewers() == 2; }, 3000));
    auto stalled = s.connectRaw();
    stalled->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled->setReadBufferSize(1);
    stalled->write(get("/live", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.viewers() == 3; }, 3000));
    for (int i = 0; i < 400 && s.server.viewers() == 3; ++i) {
        s.feed.postLog({{}, std::string(4000, 'x')});
        QTest::qWait(5);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.server.viewers() == 2; }, 3000));
    // The others go on as before.
    const auto had = viewers[0]->messages.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewers[0]->messages.size() > had + 2; }, 3000));
    for (const auto& v : viewers) EXPECT_FALSE(v->closed);
}

// Neither is a usage error: a port another program holds may come free, and an address may be
// this machine's once its network is up (a service manager starts the console again).
TEST(WebServing, APortHeldOrAnAddressNotThisMachinesStopsTheStartBeforeTheRecording)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    for (const std::string& serve : {std::to_string(holder.serverPort()), std::string("192.0.2.1:8080")}) {
        ScratchDir dir("webserving-refused");
        Program sim(SUBSIM_EXECUTABLE, {});
        const QString device = sim.firstLine();
        ASSERT_FALSE(device.isEmpty());
        QProcess console;
        console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", device, "--record",
                                              QString::fromStdString(dir.path().string()), "--serve",
                                              QString::fromStdString(serve)});
        ASSERT_TRUE(console.waitForFinished(20000)) << serve;
        EXPECT_EQ(console.exitCode(), 1) << serve;
        const QString error = QString::fromLocal8Bit(console.readAllStandardError());
        EXPECT_TRUE(error.contains("subconsole: --serve: cannot listen on ")) << error.toStdString();
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << serve;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
