#pragma once
// The tool's embedded resources. Registration is counted: only the first registration and the last
// release act, and each registration needs its release. Main thread only.

namespace tq {

// Registers "#/commonhttp/http404.html", "#/commonhttp/httperror.html" and
// "#/diag/http_api_regexp.json" with the resource registry (kx::rc).
void registerCliResources();
void unregisterCliResources();

}  // namespace tq
