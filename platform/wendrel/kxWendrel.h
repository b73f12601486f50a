#pragma once
// Start and stop of the HTTP client tools, reference-counted like every library of the system.
//
//   initializeWendrel / terminateWendrel: the HTTP client (libcurl's global state, the user agent
//       sent with every request); the first start sets the user agent.
//   initializeWendrix / terminateWendrix: the REST helpers and multipart tools; nothing global of
//       their own, counted for the start-up order.
// Connections work without a start (libcurl starts on first use, the user agent is "Wendrel");
// starting first is what a program does. Start and stop from the main thread, before and after
// requests run.

#include <string>

namespace kx {

void initializeWendrel(const std::string& userAgent);
void terminateWendrel();
void initializeWendrix();
void terminateWendrix();

namespace http {

// The User-Agent of requests that set none.
std::string GetUserAgent();

namespace impl {
// Starts libcurl's global state once per process.
void EnsureCurlGlobalInit();
}  // namespace impl

}  // namespace http
}  // namespace kx
