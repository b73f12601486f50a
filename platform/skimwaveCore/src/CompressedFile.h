#pragma once
// Files of the streaming core written or read through an optional brotli stream (level 5): the
// caller's function writes or reads the plain bytes on the device it is given.

#include <functional>
#include <string>

#include "base/kxIoDevice.h"

namespace zq::impl {

// False with errorText (may be null) set when the file, the compressor or body fails.
bool saveFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&)>& body);
bool loadFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&)>& body);

}  // namespace zq::impl
