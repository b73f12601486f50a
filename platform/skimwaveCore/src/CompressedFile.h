#pragma once
// Files of the streaming core written or read through an optional brotli stream (level 5): the
// caller's function writes or reads the plain bytes on the device it is given.

#include <functional>
#include <string>

#include "base/kxIoDevice.h"

namespace zq::impl {

// The most plain bytes a file of packedBytes is read as: a compressed one no more than deflate's best
// ratio gives (1032 to 1, the bound of the compressed source-model form; brotli's own is near a
// million to one, so a few kilobytes could announce gigabytes), a plain one its own bytes; at most
// formatLimit either way.
uint64_t maxPlainBytes(uint64_t packedBytes, bool compressed, uint64_t formatLimit);

// The byte count of the open file (its position is left at its start); -1 when it cannot be told.
int64_t fileBytes(kx::kxIoDeviceRandomAccess& file);

// False with errorText (may be null) set when the file, the compressor or body fails. body gets the
// plain bytes and the most of them the file may hold (maxPlainBytes with formatLimit): the
// decompressor refuses to inflate more.
bool saveFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&)>& body);
bool loadFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&, uint64_t plainLimit)>& body,
                  uint64_t formatLimit);

}  // namespace zq::impl
