// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Debian's Chromium, headless, driven through its DevTools protocol: pages opened at a given
// size, JavaScript evaluated in them, their console's messages and errors collected, pictures
// taken. Found on PATH (or where SUBCONSOLE_CHROMIUM says); a test without it is skipped.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

class Chromium {
public:
    static QString executable()
    {
        const QString set = qEnvironmentVariable("SUBCONSOLE_CHROMIUM");
        if (!set.isEmpty()) return set;
        return QStandardPaths::findExecutable("chromium");
    }

    Chromium()
    {
        const QString program = executable();
        if (program.isEmpty()) {
            problem = "no chromium on PATH (tools/deps test installs it)";
            return;
        }
        // Without the background services Chromium tries to reach Google's hosts at every start.
        QStringList args{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--disable-default-apps",
                         "--disable-extensions", "--mute-audio", "--remote-debugging-port=0",
                         "--user-data-dir=" + profile_.path(), "about:blank"};
        // Root cannot run Chromium's sandbox; a user can, and keeps it.
        if (::geteuid() == 0) args.prepend("--no-sandbox");
        // What it says of itself (D-Bus it cannot reach, and so on) is kept out of the test's output.
        process_.setStandardOutputFile(profile_.filePath("chromium.log"));
        process_.setStandardErrorFile(profile_.filePath("chromium.log"), QIODevice::Append);
        process_.start(program, args);
        if (!process_.waitForStarted(10000)) {
            problem = "chromium did not start";
            return;
        }
        QFile active(profile_.filePath("DevToolsActivePort"));
        QElapsedTimer waited;
        waited.start();
        while (!active.exists() && waited.elapsed() < 20000) letRun(50);
        if (!active.open(QIODevice::ReadOnly)) {
            problem = "chromium opened no DevTools port";
            return;
        }
        const QStringList lines = QString::fromUtf8(active.readAll()).split('\n');
        if (lines.size() < 2) {
            problem = "chromium's DevToolsActivePort is incomplete";
            return;
        }
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) { take(text); });
        socket_.open(QUrl("ws://127.0.0.1:" + lines[0] + lines[1]));
        while (socket_.state() != QAbstractSocket::ConnectedState && waited.elapsed() < 20000) letRun(20);
        if (socket_.state() != QAbstractSocket::ConnectedState) problem = "no DevTools connection to chromium";
    }

    ~Chromium()
    {
        socket_.close();
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
        // Its helpers may still write into the profile for a moment after it has gone.
        profile_.setAutoRemove(false);
        const std::filesystem::path profile = profile_.path().toStdString();
        for (int i = 0; i < 40; ++i) {
            std::error_code failed;
            std::filesystem::remove_all(profile, failed);
            if (!failed && !std::filesystem::exists(profile)) break;
            letRun(50);
        }
    }

    bool ok() const { return problem.isEmpty(); }

    // A command of the protocol; its result, or an "error" object.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, const QString& session = {}, int ms = 15000)
    {
        const int id = ++lastId_;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty()) message["sessionId"] = session;
        socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        QElapsedTimer waited;
        waited.start();
        while (!answers_.count(id) && waited.elapsed() < ms) letRun(10);
        if (!answers_.count(id)) return {{"error", QJsonObject{{"message", method + " timed out"}}}};
        QJsonObject answer = answers_[id];
        answers_.erase(id);
        return answer.contains("error") ? QJsonObject{{"error", answer["error"]}} : answer["result"].toObject();
    }

    // A page of `width` × `height` CSS pixels (a phone's: mobile, at its pixel ratio) at `url`.
    QString open(const QString& url, int width, int height, bool mobile = false, double ratio = 1)
    {
        const QString target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"].toString();
        const QString session = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"].toString();
        call("Runtime.enable", {}, session);
        call("Log.enable", {}, session);
        call("Page.enable", {}, session);
        call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", height}, {"deviceScaleFactor", ratio}, {"mobile", mobile}}, session);
        call("Page.navigate", {{"url", url}}, session);
        return session;
    }

    // The value of `expression` in the page, or nothing when it threw.
    std::optional<QJsonValue> evaluate(const QString& session, const QString& expression)
    {
        const QJsonObject r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
        if (r.contains("error") || r.contains("exceptionDetails")) return std::nullopt;
        return r["result"].toObject()["value"];
    }

    // Waits until `expression` is true in the page; false when `ms` passed first.
    bool waitUntil(const QString& session, const QString& expression, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            const auto v = evaluate(session, expression);
            if (v && v->toBool()) return true;
            letRun(100);
        } while (waited.elapsed() < ms);
        return false;
    }

    // The page as a PNG, at its size; the whole of its height when `full`.
    QByteArray screenshot(const QString& session, bool full = false)
    {
        QJsonObject params{{"format", "png"}};
        if (full) params["captureBeyondViewport"] = true;
        const QJsonObject r = call("Page.captureScreenshot", params, session, 30000);
        return QByteArray::fromBase64(r["data"].toString().toLatin1());
    }

    // What the pages said on their consoles, their uncaught errors, and the browser's own
    // complaints (a content security policy refusal among them), each a line.
    QStringList complaints() const { return complaints_; }

    QString problem;

    // Lets the event loop run for `ms`.
    static void letRun(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    void take(const QString& text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains("id")) {
            answers_[message["id"].toInt()] = message;
            return;
        }
        const QString method = message["method"].toString();
        const QJsonObject params = message["params"].toObject();
        if (method == "Runtime.exceptionThrown")
            complaints_ << "exception: " + params["exceptionDetails"].toObject()["exception"].toObject()["description"].toString();
        else if (method == "Runtime.consoleAPICalled")
            for (const QJsonValue& arg : params["args"].toArray())
                complaints_ << "console." + params["type"].toString() + ": " +
                                   (arg.toObject().contains("value") ? arg.toObject()["value"].toVariant().toString()
                                                                     : arg.toObject()["description"].toString());
        else if (method == "Log.entryAdded")
            complaints_ << "log (" + params["entry"].toObject()["source"].toString() + "): " +
                               params["entry"].toObject()["text"].toString();
    }

    QTemporaryDir profile_;
    QProcess process_;
    QWebSocket socket_;
    int lastId_ = 0;
    std::map<int, QJsonObject> answers_;
    QStringList complaints_;
};
