// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webserving.h"

#include "web/webserver.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace sub {
namespace {

// Runs the page's server on its own thread and tells the operator the URLs that reach it. begin()
// starts the thread and blocks until the server listens or has failed, then lets the feed wake it.
// After that the two threads meet at server_, which is guarded by mutex_, and calls to the server
// are queued onto its event loop. Closing queues the server's shutdown and waits for the thread to
// end.
QHostAddress hostAddress(const ServeAddress& address)
{
    if (address.host == "localhost") return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(QString::fromStdString(address.host));
}

} // namespace

// The server's thread: the server is made, listens, runs and goes on it, and is reached from
// elsewhere only through queued calls.
class WebServing::Thread final : public QThread {
public:
    Thread(LiveFeed& feed, const ServeSettings& settings) : feed_(feed), settings_(settings) {}
    // Joins before the members go, as run() still uses the mutex and the settings.
    ~Thread() override { shutDown(); }

    // Starts the thread and waits until its server listens, or could not.
    std::optional<std::string> listen()
    {
        start();
        std::unique_lock lock(mutex_);
        // The predicate also covers a decision made before this wait began.
        listening_.wait(lock, [this] { return decided_; });
        return error_;
    }
    quint16 port() const { return port_; }

    void wake()
    {
        std::lock_guard lock(mutex_);
        // Posted under the lock: run() has to take it to clear server_, so the server cannot be
        // destroyed in between.
        if (server_) QMetaObject::invokeMethod(server_, [server = server_] { server->wake(); }, Qt::QueuedConnection);
    }

    void shutDown()
    {
        {
            std::lock_guard lock(mutex_);
            if (server_) QMetaObject::invokeMethod(server_, [server = server_] { server->shutDown(); }, Qt::QueuedConnection);
        }
        // Outside the lock, which run() needs to finish; waiting with it held would deadlock. A
        // second call finds server_ null and returns at once.
        wait();
    }

protected:
    void run() override
    {
        RoutePolicy policy{settings_.token, settings_.address.loopback()};
        // Made here, so that it and its timers belong to this thread; it lives until run()
        // returns.
        WebServer server(feed_, policy, WebServer::Limits{});
        QString error;
        const bool ok = server.listen(hostAddress(settings_.address), settings_.address.port, error);
        {
            std::lock_guard lock(mutex_);
            decided_ = true;
            if (ok) {
                server_ = &server;
                // The port really bound, which differs from the one asked for when that is 0. It
                // is written before listen() returns, so port() needs no lock.
                port_ = server.port();
            } else {
                error_ = error.toStdString();
            }
        }
        listening_.notify_all();
        if (!ok) return;
        exec();
        // Declared after server, the lock is released before the server is destroyed; by then
        // server_ is null and a late wake() posts nothing.
        std::lock_guard lock(mutex_);
        server_ = nullptr;
    }

private:
    LiveFeed& feed_;
    const ServeSettings settings_;
    std::mutex mutex_;
    std::condition_variable listening_;
    bool decided_ = false;
    std::optional<std::string> error_;
    WebServer* server_ = nullptr;
    quint16 port_ = 0;
};

WebServing::WebServing(const Session& session, ServeSettings settings, Say say)
    : settings_(std::move(settings)), say_(std::move(say)), view_(session, feed_)
{
}

// Members go in reverse order: thread_ joins the server's thread before feed_, which the server
// refers to, is destroyed.
WebServing::~WebServing() = default;

std::optional<std::string> WebServing::begin(const RunInfo& run)
{
    thread_ = std::make_unique<Thread>(feed_, settings_);
    if (auto error = thread_->listen()) {
        const ServeAddress& a = settings_.address;
        const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
        return "--serve: cannot listen on " + host + ":" + std::to_string(a.port) + ": " + *error;
    }
    // Set only once the server listens.
    feed_.setWake([thread = thread_.get()] { thread->wake(); });
    for (const std::string& url : urls()) say_("the dive is served to browsers at " + url);
    return view_.begin(run);
}

void WebServing::close()
{
    if (thread_) thread_->shutDown();
}

std::vector<std::string> WebServing::urls() const
{
    if (!thread_) return {};
    // Token "abc" gives "/abc/", no token gives "/".
    const std::string path = "/" + (settings_.token.empty() ? std::string() : settings_.token + "/");
    const std::string port = ":" + std::to_string(thread_->port());
    const auto url = [&](const QHostAddress& a) {
        const std::string host = a.toString().toStdString();
        return "http://" + (a.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + port + path;
    };
    const QHostAddress bound = hostAddress(settings_.address);
    if (bound != QHostAddress(QHostAddress::AnyIPv4) && bound != QHostAddress(QHostAddress::AnyIPv6))
        return {settings_.address.host == "localhost" ? "http://localhost" + port + path : url(bound)};
    // On all of them: a phone on the boat's network needs this machine's address there.
    std::vector<std::string> urls;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && !a.isLinkLocal() && (a.protocol() == QAbstractSocket::IPv4Protocol || bound == QHostAddress(QHostAddress::AnyIPv6)))
            urls.push_back(url(a));
    // With no address to list, the loopback's stands in, so there is still a URL to tell.
    if (urls.empty()) urls.push_back(url(QHostAddress(QHostAddress::LocalHost)));
    return urls;
}

} // namespace sub
