// Progress and the life-signal thread.

#include "gravik/kxJson2Variant.h"
#include "jobs/LifeSignalPacer.h"
#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

// Says whether an update is due at nowMs. When it finds a change it also records the new message
// and progress, which run() then takes back from the pacer to post.
bool LifeSignalPacer::decide(int64_t nowMs, const std::string& message, uint32_t progress) {
    const int64_t elapsed = nowMs - mLastPostMs;
    if (elapsed > kKeepAliveMs) return true;
    // A change seen this early is held, not lost: mMessage and mProgress keep their old values, so
    // the difference still shows on a later call.
    if (elapsed <= kChangeDelayMs) return false;
    if (message != mMessage) {
        mMessage = message;
        mForce = false;
        mProgress = progress;
        return true;
    }
    if (progress != mProgress) mForce = true;
    mProgress = progress;
    if (mForce) {
        mForce = false;
        return true;
    }
    return false;
}

void LifeSignalPacer::posted(int64_t nowMs, bool failed) {
    // The flag makes decide() ask for a post again once kChangeDelayMs has passed, even if message
    // and progress stay the same.
    if (failed) mForce = true;
    mLastPostMs = nowMs;
}

void TaskwellWorker::setProgress(uint32_t perMille) {
    if (perMille == progressPerMille.load()) return;
    kx::kxMutexLocker lock(lifeSignalMutex);
    // Stored under the mutex although it is atomic: run() holds the mutex from decide() until its
    // wait, so a change cannot fall between the two and miss its wake-up.
    progressPerMille.store(perMille);
    lifeSignalCondition.wakeAll();
}

void TaskwellWorker::setProgressMsg(const std::string& message) {
    kx::kxMutexLocker lock(lifeSignalMutex);
    progressMessage = message;
    lifeSignalCondition.wakeAll();
}

std::string TaskwellWorker::getProgressMessage() {
    kx::kxMutexLocker lock(lifeSignalMutex);
    return progressMessage;
}

void TaskwellWorker::startLifeSignal() {
    {
        // Reset before the thread starts, so that its first look does not find the values of an
        // earlier run.
        kx::kxMutexLocker lock(lifeSignalMutex);
        progressMessage.clear();
        progressPerMille.store(0);
    }
    lifeSignalStarted = startThread();
}

void TaskwellWorker::stopLifeSignal() {
    {
        kx::kxMutexLocker lock(lifeSignalMutex);
        if (lifeSignalStopRequested) return;
        lifeSignalStopRequested = true;
        lifeSignalCondition.wakeAll();
    }
    // The join happens after the mutex is released, because run() must take it again to leave its
    // wait or to finish a post; joining with it held would deadlock.
    if (lifeSignalStarted) waitThread(kx::kxWaitCondition::kNoTimeLimit);
    lifeSignalStarted = false;
}

// Returns true once the backend has answered 200, even if the reply cannot be used; a failed post
// returns false, with notFound set for a 404.
bool TaskwellWorker::postUpdate(const std::string& message, uint32_t progress, bool& notFound) {
    notFound = false;
    kx::http::HttpUrl url(backendUrl);
    url.pushEncodedPath("/api/backend/taskwell");
    url.pushNonEncodedPath(jobId);
    url.pushEncodedPath("update");
    kx::kxVariant::kxVariantMapImpl body;
    body["msg"] = kx::kxVariant(message);
    // Per mille becomes a fraction: 250 is sent as 0.25.
    body["progress"] = kx::kxVariant(static_cast<double>(progress) / 1000.0);
    body["workermarker"] = kx::kxVariant(workerMarker);
    body["renewdatasessiontokenbeforets"] = kx::kxVariant(jobInfo.renewDataSessionTokenBeforeTs);
    kx::http::HttpConnectionLocker connection(connectionPool, url);
    kx::http::HttpResult result;
    if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result, &connectionParameters,
                                             nullptr, &cancelSource)) {
        if (result.getHttpStatus() == 404) {
            notFound = true;
        } else if (!cancelSource.shouldCancel()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to update job " << connection->getLastErrorMsg();
        }
        return false;
    }
    kx::kxVariant reply;
    std::string error;
    if (result.getResponseText().empty() ||
        !kx::json::Json2Variant::LoadFromString(result.getResponseText(), reply, error) || !reply.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse response of /api/backend/taskwell/{taskwellid}/update";
        // The update itself was accepted, so this is no failure; returning false would make run()
        // force another post.
        return true;
    }
    const auto& map = *reply.toMap();
    auto token = map.find("datasessiontoken");
    auto renew = map.find("renewdatasessiontokenbeforets");
    // The token and its renewal time are replaced together or not at all, so the time sent with
    // the next update belongs to the token held.
    if (token != map.end() && token->second.isString() && renew != map.end() && renew->second.isInteger()) {
        jobInfo.dataSessionToken.set(token->second.toString());
        jobInfo.renewDataSessionTokenBeforeTs = renew->second.toInteger();
    }
    return true;
}

void TaskwellWorker::run() {
    LifeSignalPacer pacer(kx::kxSystemUtils::GetTimeBaseMs(), isJobCancelled());
    lifeSignalMutex.lock();
    while (!isJobCancelled() && !lifeSignalStopRequested && !cancelSource.shouldCancel()) {
        const int64_t now = kx::kxSystemUtils::GetTimeBaseMs();
        if (!pacer.decide(now, progressMessage, progressPerMille.load())) {
            lifeSignalCondition.wait(lifeSignalMutex, LifeSignalPacer::kWaitMs);
            continue;
        }
        const std::string message = pacer.lastMessage();
        const uint32_t progress = pacer.lastProgress();
        // The request runs without the mutex, so setProgress() and setProgressMsg() do not block
        // on the network.
        lifeSignalMutex.unlock();
        bool notFound = false;
        const bool posted = postUpdate(message, progress, notFound);
        if (notFound) setJobCancelled();
        // The clock is read again after the request, so the delays count from its end and a slow
        // post does not make the next one due at once.
        pacer.posted(kx::kxSystemUtils::GetTimeBaseMs(), !posted);
        lifeSignalMutex.lock();
    }
    lifeSignalMutex.unlock();
}

}  // namespace tq
