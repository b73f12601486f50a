#pragma once
// One value that one thread publishes and several threads read, each through its own holder.
//
// Holders copied from one another share a context (the value, a version counter and a mutex). A
// holder keeps a local copy and the version it saw: set publishes the local copy when it differs
// from the shared value (the version then grows by one); get refreshes the local copy when the
// shared version moved. Each holder object is used by one thread; the context is locked inside.

#include <cstdint>
#include <memory>

#include "kxSystem/kxThread.h"

namespace kx {

template <class T>
class kxMultithreadTemplateHolder {
public:
    struct SharedContext {
        T value{};             // the published value
        uint64_t version = 1;  // grows with every publication of a different value
        kxMutex mutex;         // guards value and version
    };

    kxMultithreadTemplateHolder() : kxMultithreadTemplateHolder(T()) {}
    explicit kxMultithreadTemplateHolder(const T& initial)
        : mContext(std::make_shared<SharedContext>()), mLocal(initial) {
        set();
    }

    // The local copy, the value set publishes.
    T& edit() { return mLocal; }

    void set() {
        kxMutexLocker lock(mContext->mutex);
        if (mContext->value == mLocal) return;
        ++mContext->version;
        mVersion = mContext->version;
        mContext->value = mLocal;
    }
    void set(const T& value) {
        mLocal = value;
        set();
    }

    const T& get() {
        kxMutexLocker lock(mContext->mutex);
        if (mVersion != mContext->version) {
            mLocal = mContext->value;
            mVersion = mContext->version;
        }
        return mLocal;
    }

    uint64_t getSharedVersion() const {
        kxMutexLocker lock(mContext->mutex);
        return mContext->version;
    }

private:
    std::shared_ptr<SharedContext> mContext;  // shared by copies
    T mLocal;                                 // this holder's copy
    uint64_t mVersion = 1;                    // version of mLocal
};

}  // namespace kx
