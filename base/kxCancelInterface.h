#pragma once
// Cooperative cancellation: interfaces polled by long operations, and proxies that combine a stop
// flag with other interfaces.
//
// Flags are single bytes set by one thread and polled by others without a lock; every access goes
// through kx::impl::loadCancelFlag / storeCancelFlag (relaxed atomics: a stop request carries no data).
// Proxies never own what they point to: their creator keeps flags and interfaces alive.

namespace kx {

namespace impl {
inline bool loadCancelFlag(const bool* flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
inline void storeCancelFlag(bool* flag, bool value) { __atomic_store_n(flag, value, __ATOMIC_RELAXED); }
}  // namespace impl

class kxCancelInterfaceReadOnly {
public:
    virtual ~kxCancelInterfaceReadOnly() = default;
    virtual bool shouldCancel() const = 0;
};

class kxCancelInterface : public kxCancelInterfaceReadOnly {
public:
    virtual void cancel() = 0;
};

// A stop flag, another read-only interface, or both, seen as one read-only interface.
class kxCancelInterfaceProxyReadOnly : public kxCancelInterfaceReadOnly {
public:
    kxCancelInterfaceProxyReadOnly() = default;
    explicit kxCancelInterfaceProxyReadOnly(const bool* flag,
                                            const kxCancelInterfaceReadOnly* source = nullptr)
        : mFlag(flag), mSource(source) {}
    explicit kxCancelInterfaceProxyReadOnly(const kxCancelInterfaceReadOnly* source) : mSource(source) {}

    bool shouldCancel() const override {
        if (mFlag != nullptr && impl::loadCancelFlag(mFlag)) {
            return true;
        }
        return mSource != nullptr && mSource->shouldCancel();
    }

private:
    const bool* mFlag = nullptr;                         // creator's stop flag, may be null
    const kxCancelInterfaceReadOnly* mSource = nullptr;  // asked when the flag says continue
};

// A cancellable scope: its own flag (or the creator's), a target that is asked and told, and a
// source that is only asked.
class kxCancelInterfaceProxy : public kxCancelInterface {
public:
    kxCancelInterfaceProxy() = default;
    explicit kxCancelInterfaceProxy(kxCancelInterface* target,
                                    const kxCancelInterfaceReadOnly* source = nullptr)
        : mTarget(target), mSource(source) {}
    kxCancelInterfaceProxy(const kxCancelInterfaceProxy&) = delete;
    kxCancelInterfaceProxy& operator=(const kxCancelInterfaceProxy&) = delete;

    // Reads and sets flag instead of the proxy's own one; flag must outlive the proxy.
    void setFlag(bool* flag) { mFlag = flag != nullptr ? flag : &mOwnFlag; }
    void setTarget(kxCancelInterface* target) { mTarget = target; }
    void setSource(const kxCancelInterfaceReadOnly* source) { mSource = source; }

    bool shouldCancel() const override {
        if (impl::loadCancelFlag(mFlag)) {
            return true;
        }
        if (mTarget != nullptr && mTarget->shouldCancel()) {
            return true;
        }
        return mSource != nullptr && mSource->shouldCancel();
    }

    void cancel() override {
        impl::storeCancelFlag(mFlag, true);
        if (mTarget != nullptr) {
            mTarget->cancel();
        }
    }

private:
    bool mOwnFlag = false;                               // the proxy's own stop flag
    bool* mFlag = &mOwnFlag;                             // the flag read and set; never null
    kxCancelInterface* mTarget = nullptr;                // asked and told, may be null
    const kxCancelInterfaceReadOnly* mSource = nullptr;  // only asked, may be null
};

// Empty polymorphic base.
class kxProgressMonitorable {
public:
    virtual ~kxProgressMonitorable() = default;

private:
    void* mReserved = nullptr;
};

}  // namespace kx
