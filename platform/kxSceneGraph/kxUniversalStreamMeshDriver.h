#pragma once
// Mesh driver over universal streams: a stream that names its filter chain, then holds scene object
// records. The driver owns its stream's chain settings; the filter devices are its user's.

#include "kxSceneGraph/kxUniversalStream.h"

namespace kx {

class kxUniversalStreamMeshDriver {
public:
    kxUniversalStreamMeshDriver() = default;
    kxUniversalStreamMeshDriver(const kxUniversalStreamMeshDriver&) = delete;
    kxUniversalStreamMeshDriver& operator=(const kxUniversalStreamMeshDriver&) = delete;
    virtual ~kxUniversalStreamMeshDriver() = default;

    kxUniversalStream& getStream() { return mStream; }
    const kxUniversalStream& getStream() const { return mStream; }

private:
    kxUniversalStream mStream;  // filter devices and save chain
};

}  // namespace kx
