#pragma once
// A computation thread of a measure cache: takes the oldest pending event, computes it without the
// cache's mutex and publishes its result (or a failure marker) under it.

#include "kxSystem/kxThread.h"

namespace kx {

class kxMeasureCache;

class kxMeasureThread : public kxThread {
public:
    // Starts at once. cache must outlive the thread.
    explicit kxMeasureThread(kxMeasureCache* cache);
    // Waits for the thread to end: the cache clears its running flag first.
    ~kxMeasureThread() override;

protected:
    void run() override;

private:
    kxMeasureCache* mCache;  // not owned
};

}  // namespace kx
