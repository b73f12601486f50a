#pragma once
// The directory's view of one running build: registration, progress and its message, the
// directory's cancel request, the static files and the end of processing, on the routes
// "/api/backend/build/<build id>/register|progress|status|staticfiles|endprocessing".
//
// After beginProcessing succeeds, a watcher thread sends the progress and the message when they
// changed (else asks for the status) every kPollIntervalMs; an answer that carries
// "cancelrequested": true sets the notifier's cancel flag and isCanceledRequestedByDirectory. The
// build's own progress calls may come from any thread. The pool, the URL's authenticators and the
// parent cancel interface must outlive the updater; the destructor stops the watcher.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq::directory {

class BuildStatusProgressUpdater : public kx::kxProgressNotifierBase {
public:
    static constexpr int kPollIntervalMs = 250;

    // One file of the build's static files; the device and the digests are the caller's.
    struct StaticFileInfo {
        std::string name;                   // relative to the build's files, '/' separated
        kx::kxIoDevice* device = nullptr;   // the file's bytes, read from its current position
        std::string path;                   // or, without device, the file opened when its part is sent
        uint64_t size = 0;                  // bytes the device gives
        std::vector<unsigned char> md5;     // raw digest
        std::vector<unsigned char> sha256;  // raw digest
    };

    // watchStatus: run the watcher thread after the registration. parent may be null.
    BuildStatusProgressUpdater(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& directoryUrl,
                               bool watchStatus, const kx::kxCancelInterfaceReadOnly* parent);
    ~BuildStatusProgressUpdater() override;
    BuildStatusProgressUpdater(const BuildStatusProgressUpdater&) = delete;
    BuildStatusProgressUpdater& operator=(const BuildStatusProgressUpdater&) = delete;

    // Registers the build named by buildProperties' "buildid", then reads its status once (a cancel
    // asked before the build started is seen at once). False with a CRITICAL line when refused.
    bool beginProcessing(const kx::kxVariant::kxVariantMapImpl& buildProperties, bool restart);
    // The text shown with the progress; sent by the watcher.
    void setProgressMessage(const std::string& message);
    // Multipart PUT: "buildproperties" first, then one "staticfile" part per file. Build thread.
    bool uploadStaticFiles(const kx::kxVariant::kxVariantMapImpl& buildProperties,
                           const std::vector<StaticFileInfo>& files);
    // The end of processing (stops the watcher first); false with a CRITICAL line when refused.
    bool endProcessing(bool success, const kx::kxVariant::kxVariantMapImpl& buildProperties,
                       const std::string& message);
    bool isCanceledRequestedByDirectory() const { return mCanceledByDirectory.load(); }

protected:
    void onProgressChanged(double progress) override;

private:
    kx::http::HttpUrl buildUrl(const char* action) const;
    // Sends the progress when it changed, else asks for the status; reads "cancelrequested".
    void pollOnce();
    void watcherMain();
    void stopWatcher();

    kx::http::HttpConnectionPool& mPool;            // the build's connections (not owned)
    kx::http::HttpUrl mDirectoryUrl;                // the directory, with its authenticators
    bool mWatchStatus;                              // start the watcher after the registration
    std::string mBuildId;                           // set by beginProcessing
    std::atomic<double> mProgress{0.0};             // last overall progress
    std::mutex mMutex;                              // guards mMessage, mChanged, mStop
    std::condition_variable mWake;                  // wakes the watcher to stop
    std::string mMessage;                           // last progress message
    bool mChanged = false;                          // progress or message not sent yet
    bool mStop = false;                             // the watcher must end
    std::atomic<bool> mCanceledByDirectory{false};  // the directory asked to cancel
    std::thread mWatcher;                           // joinable while watching
};

}  // namespace tq::directory
