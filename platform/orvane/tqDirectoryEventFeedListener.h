#pragma once
// tq::tqDirectoryEventFeedListener: follows the directory server's event feed on a thread of its own
// and hands each event to the registered listeners.
//
// Feed: GET <directory URL>/api/backend/eventfeed?types=<type>[,<type>...] answers 200 with
// "application/x-ndjson" and keeps the answer open (chunked): one event per line,
//     {"type": "<event type>", "payload": {...}}
// blank lines are keep-alives (the server sends one at least every 30 s, so that the request's
// stall limit of 60 s only cuts a dead feed). A line that is not such an object is skipped. When the
// answer ends or the request fails, the listener connects again after the reconnect delay (1 s, then
// doubled after each failed attempt up to 30 s; back to 1 s once an answer arrived). Events sent
// while no connection is open are lost: listeners treat events as hints, not as the state.
//
// Threads: the feed thread calls onEvent, one event at a time, while holding the listener lock;
// addListener and removeListener take the same lock, so once removeListener returns the listener is
// never called again. A listener must not call addListener or removeListener from onEvent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxThread.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class tqDirectoryEventFeedListener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // On the feed thread. raw: the event's line (rawLength bytes, no line end), valid during the
        // call only.
        virtual void onEvent(const std::string& eventType, const kx::kxVariant::kxVariantMapImpl& payload,
                             const char* raw, size_t rawLength) = 0;
    };

    // "taskwell": the job events, payload {"canceled": bool, "new": bool}.
    static const std::string& GetEventTypeTaskwell();

    // Starts the feed thread at once. directoryUrl: the directory server (with its credentials and
    // authenticators); eventTypes: the types asked for (not empty).
    tqDirectoryEventFeedListener(const kx::http::HttpUrl& directoryUrl,
                                 const std::vector<std::string>& eventTypes);
    // Stops the feed (the request in flight is cancelled) and joins the thread.
    ~tqDirectoryEventFeedListener();
    tqDirectoryEventFeedListener(const tqDirectoryEventFeedListener&) = delete;
    tqDirectoryEventFeedListener& operator=(const tqDirectoryEventFeedListener&) = delete;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // First reconnect delay (tests shorten it); any thread.
    void setReconnectDelayMs(int64_t delayMs);
    // Answers that arrived so far (connections that reached the feed); any thread.
    uint64_t getConnectionCount() const;

    // One line of the feed (without its line end): true with the event's type and payload when the
    // line is an event; false for a blank line or anything else (type and payload are then empty).
    static bool ParseEventLine(const char* data, size_t size, std::string& eventType,
                               kx::kxVariant::kxVariantMapImpl& payload);

    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace tq
