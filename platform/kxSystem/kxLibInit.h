#pragma once
// Reference-counted start and stop of a library, and the register of third-party library versions.
//
// A library with global state declares one counter and acts only on the first initialise and the
// last terminate:
//
//     static kx::impl::LibInitCounter sInitCounter("svgext", true);
//     void initializeKxSvgExt() { if (!sInitCounter.incrementInitCounter()) return; ... }
//     void terminateKxSvgExt() { if (!sInitCounter.decrementInitCounter()) return; ... }
//
// or, with the start and stop bodies as functions, a kx::impl::LibraryLifetime.

#include <map>
#include <mutex>
#include <string>

namespace kx {
namespace impl {

class LibInitCounter {
public:
    // name identifies the library in diagnostics; threadSafe serialises the counting.
    LibInitCounter(const char* name, bool threadSafe);
    LibInitCounter(const LibInitCounter&) = delete;
    LibInitCounter& operator=(const LibInitCounter&) = delete;

    // True for the call that takes the count from 0 to 1.
    bool incrementInitCounter();
    // True for the call that brings the count back to 0; an unbalanced call answers false and leaves
    // the count at 0.
    bool decrementInitCounter();

    int getCount() const;
    const std::string& getName() const { return mName; }

private:
    std::string mName;          // library name
    bool mThreadSafe;           // lock mMutex around the count
    mutable std::mutex mMutex;  // guards mCount when mThreadSafe
    int mCount = 0;             // starts minus stops, never negative
};

// Start and stop bodies run once, under the counter's rule. The start body runs with the counter
// already incremented; a nested start does nothing.
class LibraryLifetime {
public:
    using Action = void (*)();
    LibraryLifetime(const char* name, Action start, Action stop)
        : mCounter(name, true), mStart(start), mStop(stop) {}

    void initialize() {
        if (mCounter.incrementInitCounter() && mStart != nullptr) mStart();
    }
    void terminate() {
        if (mCounter.decrementInitCounter() && mStop != nullptr) mStop();
    }
    bool isInitialized() const { return mCounter.getCount() > 0; }

private:
    LibInitCounter mCounter;
    Action mStart;
    Action mStop;
};

// Versions of the third-party libraries in use, by library name; reported by systeminfo.
void RegisterThirdPartyLibVersionInfo(const std::string& name, const std::string& version);
void UnRegisterThirdPartyLibVersionInfo(const std::string& name);
std::map<std::string, std::string> GetThirdPartyLibVersionInfos();

}  // namespace impl
}  // namespace kx
