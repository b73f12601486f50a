#pragma once
// Runs a callable when the scope it guards ends, on every return path, unless dismissed first.
//
//     kx::kxScopeGuard removeFolder([&] { clear(folder); });
//     ...
//     removeFolder.dismiss();  // the folder stays
//
// The callable must not throw: it runs from the destructor.

#include <utility>

namespace kx {

template <typename Callable>
class kxScopeGuard {
public:
    explicit kxScopeGuard(Callable callable) : mCallable(std::move(callable)) {}
    ~kxScopeGuard() {
        if (mArmed) mCallable();
    }
    kxScopeGuard(const kxScopeGuard&) = delete;
    kxScopeGuard& operator=(const kxScopeGuard&) = delete;

    // The callable no longer runs.
    void dismiss() { mArmed = false; }

private:
    Callable mCallable;
    bool mArmed = true;
};

}  // namespace kx
