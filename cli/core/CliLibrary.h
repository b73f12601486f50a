#pragma once
// Start and stop of every library the tool uses, and of the tool's embedded resources. Both pairs
// are counted: only the first start and the last stop act, and each start needs its stop.

namespace tq {

void initializePerlanthCliLibrary();
void terminatePerlanthCliLibrary();

// Registers "#/commonhttp/http404.html", "#/commonhttp/httperror.html" and
// "#/diag/http_api_regexp.json" with the resource registry (kx::rc).
void registerCliResources();
void unregisterCliResources();

}  // namespace tq
