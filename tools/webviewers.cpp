// SPDX-License-Identifier: GPL-3.0-or-later
// Watches a console's page (--serve) as many browsers would, for the load test and tools/bench:
//   webviewers URL [--viewers N] [--stalled M] [--seconds S]
// N pages read every message of the page's WebSocket; M open it and never read a byte (a
// phone gone to sleep, a peer that stopped). At the end, a line each of what they saw:
//   viewers N welcomed W closed C updates-per-second MIN MEDIAN MAX last-t T welcome-bytes B
//   stalled M dropped D after-seconds MAX
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Reader {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    int messages = 0;
    bool welcomed = false;
    bool closed = false;
    long long lastT = -1;
    qsizetype welcomeBytes = 0;
};

// A page that opens the WebSocket by hand and then reads nothing, with a small window, so
// that what the console sends it piles up on the console's side.
struct Stalled {
    int fd = -1;
    bool dropped = false;
    double droppedAfter = 0;

    bool open(const QUrl& url)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(url.port()));
        ::inet_pton(AF_INET, url.host().toLatin1().constData(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        const std::string head = "GET " + url.path().toStdString() + " HTTP/1.1\r\nHost: " + url.host().toStdString() + ":" +
                                 std::to_string(url.port()) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        return ::send(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    }
    // Looks, without reading, whether the console has let it go: what it sent before stays
    // unread here, but the connection is no longer established.
    void look(double seconds)
    {
        if (dropped) return;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_ESTABLISHED) {
            dropped = true;
            droppedAfter = seconds;
        }
    }
};

int usage(FILE* to, int status)
{
    std::fputs("usage: webviewers URL [--viewers N] [--stalled M] [--seconds S]\n"
               "Watches the page a console serves (--serve) with N pages that read and M that never read, for S\n"
               "seconds (default 1 page, none stalled, 60 s), and says what they saw.\n",
               to);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains("--help") || args.contains("-h")) return usage(stdout, 0);
    if (args.isEmpty() || args[0].startsWith('-')) return usage(stderr, 2);
    QUrl page(args.takeFirst());
    int viewers = 1, stalledCount = 0, seconds = 60;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        bool number = false;
        const int value = args.isEmpty() ? -1 : args.takeFirst().toInt(&number);
        if (!number || value < 0) return usage(stderr, 2);
        if (option == "--viewers") viewers = value;
        else if (option == "--stalled") stalledCount = value;
        else if (option == "--seconds") seconds = value;
        else return usage(stderr, 2);
    }
    QUrl live = page;
    live.setScheme("ws");
    live.setPath(page.path().left(page.path().lastIndexOf('/') + 1) + "live");

    std::vector<Reader> readers(static_cast<std::size_t>(viewers));
    for (Reader& r : readers) {
        QObject::connect(r.socket.get(), &QWebSocket::binaryMessageReceived, [&r](const QByteArray& json) {
            const QJsonObject m = QJsonDocument::fromJson(json).object();
            ++r.messages;
            if (m["kind"].toString() == "welcome") {
                r.welcomed = true;
                r.welcomeBytes = json.size();
            }
            r.lastT = m["t"].toInteger();
        });
        QObject::connect(r.socket.get(), &QWebSocket::disconnected, [&r] { r.closed = true; });
        r.socket->open(live);
    }
    std::vector<Stalled> stalled(static_cast<std::size_t>(stalledCount));
    for (Stalled& s : stalled)
        if (!s.open(live)) {
            std::fprintf(stderr, "webviewers: cannot reach %s\n", qPrintable(live.toString()));
            return 1;
        }

    QElapsedTimer clock;
    clock.start();
    // What each had at the first second, so that the connecting is not counted.
    std::vector<int> atStart(readers.size(), -1);
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const double t = clock.elapsed() / 1000.0;
        for (Stalled& s : stalled) s.look(t);
        if (atStart[0] < 0 && t >= 1)
            for (std::size_t i = 0; i < readers.size(); ++i) atStart[i] = readers[i].messages;
        if (t >= seconds) app.quit();
    });
    look.start(100);
    if (readers.empty()) atStart.push_back(0);
    app.exec();

    const double counted = std::max(1.0, seconds - 1.0);
    std::vector<double> rates;
    int welcomed = 0, closed = 0;
    long long lastT = -1;
    qsizetype welcomeBytes = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        welcomeBytes = std::max(welcomeBytes, readers[i].welcomeBytes);
        rates.push_back((readers[i].messages - std::max(0, atStart[i])) / counted);
        welcomed += readers[i].welcomed;
        closed += readers[i].closed;
        lastT = std::max(lastT, readers[i].lastT);
    }
    std::sort(rates.begin(), rates.end());
    const auto at = [&](double share) { return rates.empty() ? 0.0 : rates[static_cast<std::size_t>(share * (rates.size() - 1))]; };
    std::printf("viewers %d welcomed %d closed %d updates-per-second %.2f %.2f %.2f last-t %lld welcome-bytes %lld\n",
                viewers, welcomed, closed, at(0), at(0.5), at(1), lastT, static_cast<long long>(welcomeBytes));
    int dropped = 0;
    double latest = 0;
    for (const Stalled& s : stalled) {
        dropped += s.dropped;
        latest = std::max(latest, s.droppedAfter);
        ::close(s.fd);
    }
    std::printf("stalled %d dropped %d after-seconds %.1f\n", stalledCount, dropped, latest);
    return 0;
}
