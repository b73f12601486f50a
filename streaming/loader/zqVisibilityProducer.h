#pragma once
// What the loader client reads visibility sets from: a producer publishes a set, the client's
// retrieval hook copies it when visibilityHasChanged says so and then tells the producer it was
// consumed.
//
// Threads: the three calls come from the main (GL) thread.

#include "streaming/geometry/zqVisibility.h"

namespace zq {
class zqDMUInfo;
}

namespace zqLoader {

class VisibilityProducer {
public:
    virtual ~VisibilityProducer() = default;

    // Whether a set was published since the last setVisibilityInfosConsumed.
    virtual bool visibilityHasChanged() const = 0;
    // The published set; valid until the producer publishes the next one.
    virtual const Visibility& getVisibilityInfos() const = 0;
    // Clears the changed state (producers keep it mutable).
    virtual void setVisibilityInfosConsumed() const = 0;
    // A new build; the default keeps nothing of it.
    virtual bool setDMU(const zq::zqDMUInfo&) { return true; }
};

}  // namespace zqLoader
