/*
 * Reports a build to a directory server over HTTP and carries the server's cancel request back
 * into this object's own cancel flag. beginProcessing comes first, as it sets the build id that
 * goes into each request's address; uploads follow, and endProcessing closes the build. In
 * between, an optional watcher thread calls pollOnce at a fixed interval. The message and the
 * changed and stop flags are shared with that thread under mMutex. Failing to register, upload or
 * end is logged and returned as false, while a failed poll is passed over silently.
 */
#include "orvane/tqBuildStatusProgressUpdater.h"

#include <chrono>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"

namespace tq::directory {

namespace {

// Encodes the digests' raw bytes in base64, not their hex text, in the form "md5=...,sha256=...".
std::string digestHeader(const std::vector<unsigned char>& md5, const std::vector<unsigned char>& sha256) {
    return "md5=" + kx::base64Encode(md5.data(), md5.size()) +
           ",sha256=" + kx::base64Encode(sha256.data(), sha256.size());
}

}  // namespace

BuildStatusProgressUpdater::BuildStatusProgressUpdater(kx::http::HttpConnectionPool& pool,
                                                       const kx::http::HttpUrl& directoryUrl,
                                                       bool watchStatus,
                                                       const kx::kxCancelInterfaceReadOnly* parent)
    : mPool(pool), mDirectoryUrl(directoryUrl), mWatchStatus(watchStatus) {
    setParentCancelInterface(parent);
}

// The watcher uses this object, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
BuildStatusProgressUpdater::~BuildStatusProgressUpdater() { stopWatcher(); }

// The fixed prefix is pushed as already encoded, the build id and the action as plain text. With
// the id "b-1" and the action "status" the path gains /api/backend/build/b-1/status.
kx::http::HttpUrl BuildStatusProgressUpdater::buildUrl(const char* action) const {
    kx::http::HttpUrl url(mDirectoryUrl);
    url.pushEncodedPath("/api/backend/build");
    url.pushNonEncodedPath(mBuildId);
    url.pushNonEncodedPath(action);
    return url;
}

bool BuildStatusProgressUpdater::beginProcessing(const kx::kxVariant::kxVariantMapImpl& buildProperties,
                                                 bool restart) {
    // A watcher from an earlier call must be gone before mBuildId changes, since it reads the id
    // without a lock. Assigning to mWatcher below while it is still joinable would also end the
    // program.
    stopWatcher();
    auto found = buildProperties.find("buildid");
    mBuildId = found != buildProperties.end() ? found->second.toString() : std::string();
    if (mBuildId.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to register build: no build id";
        return false;
    }
    kx::kxVariant::kxVariantMapImpl body;
    body["buildproperties"] = buildProperties;
    body["restart"] = restart;
    const kx::http::HttpUrl url = buildUrl("register");
    {
        // The inner block gives this connection back before pollOnce takes one of its own from the
        // pool.
        kx::http::HttpConnectionLocker connection(mPool, url);
        if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to register build " << mBuildId << " to directory "
                                     << url.toDisplayableUrl() << " : " << connection->getLastErrorMsg();
            return false;
        }
    }
    // Done on the calling thread even when no watcher is wanted, so a cancel the directory already
    // holds is known when this returns.
    pollOnce();
    if (mWatchStatus) {
        // stopWatcher left the flag true, and a new watcher would end at once. No lock is needed,
        // as no watcher runs at this point.
        mStop = false;
        mWatcher = std::thread([this] { watcherMain(); });
    }
    return true;
}

// Sends nothing itself. The next poll picks the message up, so of several set between two polls
// only the last is sent.
void BuildStatusProgressUpdater::setProgressMessage(const std::string& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessage = message;
    mChanged = true;
}

void BuildStatusProgressUpdater::onProgressChanged(double progress) {
    // Stored before the flag is raised, so a poll that sees the flag sends this value or a newer
    // one.
    mProgress.store(progress);
    std::lock_guard<std::mutex> lock(mMutex);
    mChanged = true;
}

// Makes one exchange with the directory: a progress post if something changed since the last poll,
// otherwise a plain status request. The answer to either is searched for a cancel request.
void BuildStatusProgressUpdater::pollOnce() {
    kx::kxVariant answer;
    bool sendProgress = false;
    kx::kxVariant::kxVariantMapImpl body;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mChanged) {
            sendProgress = true;
            // Cleared before the request goes out, so a change made while it is under way raises
            // the flag again and is sent by the next poll. The lock ends with this block, and
            // callers that set a message do not wait for the network.
            mChanged = false;
            body["message"] = mMessage;
        }
    }
    if (sendProgress) {
        body["progress"] = mProgress.load();
        const kx::http::HttpUrl url = buildUrl("progress");
        kx::http::HttpConnectionLocker connection(mPool, url);
        kx::http::HttpResult result;
        if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result)) return;
        std::string error;
        if (!kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, error)) return;
    } else {
        const kx::http::HttpUrl url = buildUrl("status");
        kx::http::HttpConnectionLocker connection(mPool, url);
        if (!kx::http::HttpHelpers::HttpGetJson(connection, url, answer)) return;
    }
    const kx::kxVariant::kxVariantMapImpl* map = answer.toMap();
    if (map == nullptr) return;
    auto found = map->find("cancelrequested");
    // The flags are only ever raised here: a later answer without the request does not take a
    // cancel back.
    if (found != map->end() && found->second.toBool()) {
        mCanceledByDirectory.store(true);
        setInternalCancelFlag(true);
    }
}

void BuildStatusProgressUpdater::watcherMain() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
        // The wait gives up the mutex while it sleeps. An early wake-up merely polls sooner, and
        // the check that follows lets a stop end the thread without another request.
        mWake.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs));
        if (mStop) break;
        lock.unlock();
        pollOnce();
        // A stop set while the lock was released may have sent its notification with nobody
        // waiting; the loop condition, read again under the lock, still sees it.
        lock.lock();
    }
}

// The flag is set under the mutex, so it cannot slip in between the watcher's check and its wait.
// The join then waits for a request under way to finish. Without a watcher this only sets the
// flag. It must not be called with mMutex held, since the watcher needs that mutex to end.
void BuildStatusProgressUpdater::stopWatcher() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    if (mWatcher.joinable()) mWatcher.join();
}

// Sends one multipart request: the build properties as JSON first, then a part for each file.
// Nothing goes out until all parts are queued, and the directory must answer 201. An empty file
// list still sends the properties.
bool BuildStatusProgressUpdater::uploadStaticFiles(const kx::kxVariant::kxVariantMapImpl& buildProperties,
                                                   const std::vector<StaticFileInfo>& files) {
    std::string properties;
    if (!kx::json::Json2Variant::Convert(buildProperties, properties, false)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write build properties of the static files";
        return false;
    }
    kx::http::MultiPartBuilder builder;
    kx::http::HttpHeaders jsonHeaders;
    jsonHeaders.setHeaderValue("Content-Type", "application/json; charset=utf-8");
    bool queued = builder.queueSrcText(properties, "buildproperties", nullptr, jsonHeaders);
    for (const StaticFileInfo& file : files) {
        // Sees a part that failed to queue in the round before; a failure of the last file is
        // caught after the loop. An entry with neither device nor path fails the whole upload
        // instead of being left out.
        if (!queued || (file.device == nullptr && file.path.empty())) {
            queued = false;
            break;
        }
        kx::http::HttpHeaders headers;
        headers.setHeaderValue("Content-Type", "application/octet-stream");
        headers.setHeaderValue("x-perlanth-data-length", std::to_string(file.size));
        headers.setHeaderValue("Digest", digestHeader(file.md5, file.sha256));
        // If an entry has both a device and a path, the device is used. The part carries the
        // entry's own name either way.
        queued = file.device != nullptr
                     ? builder.queueSrcDevice(*file.device, "staticfile", file.name.c_str(), headers)
                     : builder.queueSrcFileUtf8("staticfile", file.path, headers, file.name.c_str());
    }
    if (!queued) {
        KX_LOG_CRITICAL(nullptr) << "Fail to prepare the static files upload";
        return false;
    }
    kx::http::HttpHeaders headers;
    // The boundary comes from the builder that also writes the body, since the header and the
    // parts must agree on it.
    headers.setHeaderValue("Content-Type", builder.generateContentTypeHeaderValueWithBoundary("form-data"));
    const kx::http::HttpUrl url = buildUrl("staticfiles");
    kx::http::HttpConnectionLocker connection(mPool, url);
    if (!kx::http::HttpHelpers::HttpPut(connection, url, builder, 201, nullptr, nullptr, &headers, this)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to upload static files : " << connection->getLastErrorMsg();
        return false;
    }
    return true;
}

bool BuildStatusProgressUpdater::endProcessing(bool success,
                                               const kx::kxVariant::kxVariantMapImpl& buildProperties,
                                               const std::string& message) {
    // Stopped first, so no progress post of the watcher can reach the directory after the end of
    // the build. It stays stopped even if the request below fails.
    stopWatcher();
    kx::kxVariant::kxVariantMapImpl body;
    body["success"] = success;
    body["buildproperties"] = buildProperties;
    body["message"] = message;
    const kx::http::HttpUrl url = buildUrl("endprocessing");
    kx::http::HttpConnectionLocker connection(mPool, url);
    if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to end processing of build " << mBuildId << " : "
                                 << connection->getLastErrorMsg();
        return false;
    }
    return true;
}

}  // namespace tq::directory
