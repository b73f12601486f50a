#include "kxSystem/kxLibInit.h"

namespace kx {
namespace impl {

LibInitCounter::LibInitCounter(const char* name, bool threadSafe)
    : mName(name != nullptr ? name : ""), mThreadSafe(threadSafe) {}

bool LibInitCounter::incrementInitCounter() {
    std::unique_lock<std::mutex> lock(mMutex, std::defer_lock);
    if (mThreadSafe) lock.lock();
    return ++mCount == 1;
}

bool LibInitCounter::decrementInitCounter() {
    std::unique_lock<std::mutex> lock(mMutex, std::defer_lock);
    if (mThreadSafe) lock.lock();
    if (mCount == 0) {
        return false;
    }
    return --mCount == 0;
}

int LibInitCounter::getCount() const {
    std::unique_lock<std::mutex> lock(mMutex, std::defer_lock);
    if (mThreadSafe) lock.lock();
    return mCount;
}

namespace {
struct VersionRegistry {
    std::mutex mutex;
    std::map<std::string, std::string> versions;
};
VersionRegistry& registry() {
    static VersionRegistry* instance = new VersionRegistry;  // outlives every static destructor
    return *instance;
}
}  // namespace

void RegisterThirdPartyLibVersionInfo(const std::string& name, const std::string& version) {
    VersionRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.versions[name] = version;
}

void UnRegisterThirdPartyLibVersionInfo(const std::string& name) {
    VersionRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.versions.erase(name);
}

std::map<std::string, std::string> GetThirdPartyLibVersionInfos() {
    VersionRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.versions;
}

}  // namespace impl
}  // namespace kx
