#pragma once
// Start and stop of the compression layer; counted, so only the first start and the last stop act.
// The first start registers the versions of zlib ("zlib") and brotli ("brotli") in the register of
// library versions.

namespace kx {

void initializeCompress();
void terminateCompress();

}  // namespace kx
