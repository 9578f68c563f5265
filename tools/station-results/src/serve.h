// `serve`: the live line page and its JSON API over HTTP (cpp-httplib),
// read-only, optionally ingesting watched folders in the same process.
#pragma once

#include <string>

#include "dashboard.h"
#include "watch.h"

namespace results {

struct ServeOptions {
    std::string listen = "127.0.0.1:8080";  // HOST:PORT
    WatchOptions watch;                     // no folders: another process ingests
    std::string chartJs = kDefaultChartJs;
    int maxStreams = 256;                   // open event streams (pages) at once
};

// Until SIGTERM or SIGINT.
int RunServe(const std::string& target, const ServeOptions& options);

}  // namespace results
