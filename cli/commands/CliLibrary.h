#pragma once
// Start and stop of every library the tool uses, in the tool's fixed order. Counted: only the first
// start and the last stop act, and each start needs its stop.

namespace tq {

void initializePerlanthCliLibrary();
void terminatePerlanthCliLibrary();

}  // namespace tq
