#pragma once
// Start and stop of the OpenSSL layer; counted, so only the first start and the last stop act.

namespace kxOpenSSL {

// loadErrorStrings: make OpenSSL's error texts available to error reports.
void initializeLibrary(bool loadErrorStrings);
void finalizeLibrary();

}  // namespace kxOpenSSL
