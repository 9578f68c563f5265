// The live page's read-only endpoints for the control charts and failures:
// /api/spc and /api/failures give the JSON of `spc --json` and
// `failures --json`, /spc.js the views' script (spc_views.h).
#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace results {

// Registers the endpoints on `server`; they read `target` over a connection
// of their own, so a long computation never holds up the board's stream.
void AddSpcEndpoints(httplib::Server& server, const std::string& target);

}  // namespace results
