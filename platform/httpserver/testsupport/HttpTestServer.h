#pragma once
// A server run on its own thread for the tests: serves on a free loopback port from construction
// until stop() or destruction.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/kxCancelInterface.h"
#include "httpserver/HttpServer.h"

namespace kxtest {

class HttpTestServer {
public:
    // stop, when given, is the interface the server polls (and stop() cancels); it must outlive the
    // server. By default the server has its own.
    HttpTestServer(const tq::HttpServerSettings& settings, tq::HttpServerFactory::HandlerFactory factory,
                   kx::kxCancelInterfaceProxy* stop = nullptr)
        : mSettings(settings), mFactory(std::move(factory)), mStop(stop != nullptr ? *stop : mOwnStop) {
        mThread = std::thread([this] {
            const bool ok = tq::HttpServerFactory::RunServer(
                0, mSettings,
                [this](uint16_t port) {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mPort = port;
                    mChanged.notify_all();
                },
                nullptr, mFactory, mStop);
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
            mOk = ok;
            mChanged.notify_all();
        });
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mPort != 0 || mDone; });
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;
    ~HttpTestServer() { stop(); }

    // Stops (when the server did not stop by itself) and waits for the end; the result of the run.
    bool stop() {
        if (mThread.joinable()) {
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (!mDone) mStop.cancel();
            }
            mThread.join();
        }
        return mOk;
    }
    // Waits until the server stops by itself; the result of the run.
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
        return mOk;
    }
    // False when the server failed to start.
    bool started() const { return mPort != 0; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }

private:
    tq::HttpServerSettings mSettings;
    tq::HttpServerFactory::HandlerFactory mFactory;
    kx::kxCancelInterfaceProxy mOwnStop;
    kx::kxCancelInterfaceProxy& mStop;  // what the server polls: mOwnStop or the caller's
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint16_t mPort = 0;  // bound port, 0 until started
    bool mDone = false;  // the server thread returned
    bool mOk = false;    // what RunServer returned
    std::thread mThread;
};

}  // namespace kxtest
