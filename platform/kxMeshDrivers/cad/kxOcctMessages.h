#pragma once
// Open CASCADE's messages in the process log.
//
// Open CASCADE's default messenger prints to standard output with terminal colour codes. Once
// routeKitMessagesToLog has run (the readers call it before they read), the default messenger's
// console printers are replaced by a plain one that writes each message as one line of the process log
// (category "cadkit"): trace as TRACE, info as INFO, warning and alarm as WARNING, fail as CRITICAL. Trailing
// line breaks are dropped; an empty message writes nothing. Without a process log the lines go to standard
// output, uncoloured.

namespace kx {
namespace meshdrivers {

// Idempotent and thread-safe; every Open CASCADE reader calls it before reading.
void routeKitMessagesToLog();

}  // namespace meshdrivers
}  // namespace kx
