#pragma once
// Start and stop of the job library (counted: only the first start and the last stop act). The stop
// shuts the job renderer plug-in down first (report emptied, terminate entry, dlclose).

namespace tq {

void initializeTaskwellLibrary();
void terminateTaskwellLibrary();

}  // namespace tq
