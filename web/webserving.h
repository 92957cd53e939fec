// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/runwatcher.h"
#include "telemetry/statuslog.h"
#include "web/livefeed.h"
#include "web/liveview.h"
#include "web/serveaddress.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sub {

class Session;

struct ServeSettings {
    ServeAddress address;
    std::string token; // the URL's first folder; empty: none
};

// The run served to browsers (--serve): kept by the run, it works the page's view out on the
// ticks (web/liveview.h) and hands it to the page's server, which runs on a thread of its
// own from the run's start to its close (web/webserver.h). Nothing a browser does reaches
// the ticks.
class WebServing final : public TelemetrySink, public LogListener, public RunWatcher {
public:
    using Say = std::function<void(const std::string&)>;

    // The session outlives the serving. `say` tells the operator where the page is.
    WebServing(const Session& session, ServeSettings settings, Say say);
    ~WebServing() override;

    void onTick(const TickReport& report) override { view_.onTick(report); }
    void onLogAppended(std::string_view text, const Stamp& at) override { view_.onLogAppended(text, at); }
    void onLogReplaced(std::string_view text, const Stamp& at) override { view_.onLogReplaced(text, at); }

    // Listens, or refuses the run's start when it cannot.
    std::optional<std::string> begin(const RunInfo& run) override;
    void replayEnded() override { view_.replayEnded(); }
    void lineEnded() override { view_.lineEnded(); }
    void ended(std::string_view why, const Stamp& at) override { view_.ended(why, at); }
    // The pages get a last update and are let go; the server's thread ends.
    void close() override;

    // Where the page is, once listening: one address, or each of this machine's when it
    // listens on all of them.
    std::vector<std::string> urls() const;

private:
    class Thread;

    ServeSettings settings_;
    Say say_;
    LiveFeed feed_;
    LiveView view_;
    std::unique_ptr<Thread> thread_;
};

} // namespace sub
