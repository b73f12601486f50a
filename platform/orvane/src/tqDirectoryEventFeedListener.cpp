/*
 * Holds a long-running HTTP GET on the directory's event feed and passes the events it receives to
 * registered listeners. A background thread runs the request; body bytes go to LineDevice, which
 * cuts them into lines, and dispatch parses each line and calls the listeners on that same thread.
 * When a request ends, for whatever reason, the thread waits and connects again until the
 * destructor sets the stop flag. The listener list and the reconnect wait each have their own
 * mutex, as both are shared with calling threads.
 */
#include "orvane/tqDirectoryEventFeedListener.h"

#include <algorithm>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

constexpr size_t kMaxLineBytes = size_t(1) << 20;  // longest event line accepted
constexpr int64_t kMaxReconnectDelayMs = 30000;

}  // namespace

class tqDirectoryEventFeedListener::Impl : public kx::kxThread {
public:
    Impl(const kx::http::HttpUrl& directoryUrl, const std::vector<std::string>& eventTypes)
        : feedUrl(directoryUrl) {
        feedUrl.pushEncodedPath("api/backend/eventfeed");
        std::string types;
        // Joins with commas and no leading one: "a" and "b" give "a,b".
        for (const std::string& type : eventTypes) types += (types.empty() ? "" : ",") + type;
        feedUrl.setQueryItem("types", types);
        parameters.lowSpeedLimitBytesPerSec = 1;
        parameters.requestTimeoutSec = 60;
    }
    // The flag is set under waitMutex because run tests it under that mutex just before waiting.
    // Without the lock, the wake-up could fall between test and wait, and the join would last for
    // the whole delay. The thread must be joined here, while the members run uses still exist.
    ~Impl() override {
        {
            kx::kxMutexLocker lock(waitMutex);
            kx::impl::storeCancelFlag(&stopRequested, true);
            waitCondition.wakeAll();
        }
        waitThread();
    }

    // The answer's body: split into lines, each dispatched as it completes.
    class LineDevice : public kx::kxIoDevice {
    public:
        explicit LineDevice(Impl& owner) : kx::kxIoDevice(Write), mOwner(owner) {}
        size_t readBytes(char*, size_t) override { return 0; }
        bool atEnd() const override { return true; }
        // A line may span several calls: "ab" followed by "c\nd" dispatches "abc" and keeps "d" in
        // mLine. A last line without its newline is not dispatched, and since each request has its
        // own device, it cannot run into the next connection's first line.
        size_t writeBytes(const char* data, size_t size) override {
            if (!mConnected) {
                mConnected = true;
                mOwner.connectionCount.fetch_add(1);
            }
            for (size_t i = 0; i < size; ++i) {
                if (data[i] == '\n') {
                    mOwner.dispatch(mLine);
                    mLine.clear();
                } else if (mLine.size() < kMaxLineBytes) {
                    mLine.push_back(data[i]);
                } else {
                    // Exactly 1048576 bytes fit before the newline; one more sets the error, and
                    // the count returned is below size to show that the write was cut short.
                    setDeviceError("event line longer than 1 MiB");
                    return i;
                }
            }
            return size;
        }
        bool connected() const { return mConnected; }

    private:
        Impl& mOwner;
        std::string mLine;        // the line being received
        bool mConnected = false;  // a first body byte arrived
    };

    // Lines that do not parse, blank ones included, are dropped silently. The lock is held during
    // the callbacks, so a removeListener call from another thread waits for a dispatch under way,
    // and a slow listener holds up the reading of the feed.
    void dispatch(const std::string& line) {
        std::string type;
        kx::kxVariant::kxVariantMapImpl payload;
        if (!ParseEventLine(line.data(), line.size(), type, payload)) return;
        kx::kxMutexLocker lock(listenerMutex);
        for (Listener* listener : listeners) listener->onEvent(type, payload, line.data(), line.size());
    }

    void run() override {
        const kx::kxCancelInterfaceProxyReadOnly cancel(&stopRequested);
        int64_t delayMs = reconnectDelayMs.load();
        while (!cancel.shouldCancel()) {
            bool connected = false;
            {
                // This block ends before the wait, so the connection is not kept locked while the
                // thread sleeps.
                LineDevice lines(*this);
                kx::http::HttpResult result(&lines);
                kx::http::HttpConnectionLocker connection(pool, feedUrl);
                const bool done = kx::http::HttpHelpers::HttpGet(connection, feedUrl, &result, &parameters,
                                                                 nullptr, &cancel, 200);
                // A completed 200 answer with an empty body also counts as connected, so a quiet
                // feed that closes normally does not lengthen the delay.
                connected = lines.connected() || (done && result.getHttpStatus() == 200);
                if (!done && !cancel.shouldCancel()) {
                    KX_LOG_DEBUG("orvane") << "Event feed interrupted: " << connection->getLastErrorMsg();
                }
            }
            if (connected) delayMs = reconnectDelayMs.load();
            kx::kxMutexLocker lock(waitMutex);
            // The flag is tested again under the lock, as it may have been set since the loop
            // condition was evaluated.
            if (!kx::impl::loadCancelFlag(&stopRequested)) waitCondition.wait(waitMutex, delayMs);
            // Doubles after the wait, for the next round: from 1000 ms, repeated failures wait
            // 1000, 2000, 4000, 8000, 16000, then 30000 ms. A successful connection goes back to
            // the configured delay.
            if (!connected) delayMs = std::min(delayMs * 2, kMaxReconnectDelayMs);
        }
    }

    kx::http::HttpUrl feedUrl;                      // eventfeed URL with its "types" query
    kx::http::HttpConnectionParameters parameters;  // stall limit 1 B/s over 60 s
    kx::http::HttpConnectionPool pool;              // the feed's own connections
    kx::kxMutex listenerMutex;                      // guards listeners and every dispatch
    std::vector<Listener*> listeners;               // not owned
    kx::kxMutex waitMutex;                          // with waitCondition: the reconnect wait
    kx::kxWaitCondition waitCondition;
    bool stopRequested = false;  // atomic access only; set by the destructor
    // Read when the thread starts and after a successful connection, so a new value does not
    // shorten a wait or a series of failures in progress.
    std::atomic<int64_t> reconnectDelayMs{1000};
    // Goes up at a request's first body write, so an answer without a body is not counted.
    std::atomic<uint64_t> connectionCount{0};
};

const std::string& tqDirectoryEventFeedListener::GetEventTypeTaskwell() {
    static const std::string sType = "taskwell";
    return sType;
}

// The thread starts once Impl is fully built. Events received before a listener is added are
// parsed and lost. A failed start is only logged: the object remains, but delivers no events.
tqDirectoryEventFeedListener::tqDirectoryEventFeedListener(const kx::http::HttpUrl& directoryUrl,
                                                           const std::vector<std::string>& eventTypes)
    : mImpl(new Impl(directoryUrl, eventTypes)) {
    if (!mImpl->startThread("eventfeed")) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start the event feed thread";
    }
}

tqDirectoryEventFeedListener::~tqDirectoryEventFeedListener() = default;

// Adding the same listener twice has no effect, so it gets each event once. The pointer is not
// owned and must be removed before the listener is destroyed.
void tqDirectoryEventFeedListener::addListener(Listener* listener) {
    kx::kxMutexLocker lock(mImpl->listenerMutex);
    if (std::find(mImpl->listeners.begin(), mImpl->listeners.end(), listener) == mImpl->listeners.end()) {
        mImpl->listeners.push_back(listener);
    }
}

void tqDirectoryEventFeedListener::removeListener(Listener* listener) {
    kx::kxMutexLocker lock(mImpl->listenerMutex);
    mImpl->listeners.erase(std::remove(mImpl->listeners.begin(), mImpl->listeners.end(), listener),
                           mImpl->listeners.end());
}

void tqDirectoryEventFeedListener::setReconnectDelayMs(int64_t delayMs) {
    // Zero would stay zero through run's doubling, so the delay is at least 1 ms.
    mImpl->reconnectDelayMs.store(std::max<int64_t>(delayMs, 1));
}

uint64_t tqDirectoryEventFeedListener::getConnectionCount() const { return mImpl->connectionCount.load(); }

// Both outputs are cleared first and filled only on success, so a false return leaves them empty.
// A missing or null payload is accepted: {"type":"taskwell"} gives an empty map, while a payload
// of another kind, such as a number, refuses the line.
bool tqDirectoryEventFeedListener::ParseEventLine(const char* data, size_t size, std::string& eventType,
                                                  kx::kxVariant::kxVariantMapImpl& payload) {
    eventType.clear();
    payload.clear();
    size_t first = 0;
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r')) ++first;
    if (first == size) return false;
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(data + first, size - first), value, error) ||
        !value.isMap()) {
        return false;
    }
    const kx::kxVariant::kxVariantMapImpl& event = *value.toMap();
    auto type = event.find("type");
    if (type == event.end() || !type->second.isString() || type->second.toString().empty()) return false;
    auto body = event.find("payload");
    if (body != event.end() && body->second.isMap()) {
        payload = *body->second.toMap();
    } else if (body != event.end() && !body->second.isNull()) {
        return false;
    }
    eventType = type->second.toString();
    return true;
}

}  // namespace tq
