// The event-feed listener against the directory double: events reach the listeners, other types and
// removed listeners get nothing, and the feed comes back after the answer ends or a connection drops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "kxSystem/testsupport/WaitFor.h"
#include "kxTestPeer.h"
#include "orvane/tqDirectoryEventFeedListener.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"

namespace {

using kxtest::waitFor;

struct Recorder : tq::tqDirectoryEventFeedListener::Listener {
    void onEvent(const std::string& type, const kx::kxVariant::kxVariantMapImpl& payload, const char* raw,
                 size_t rawLength) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(type + " " + (payload.count("new") ? payload.at("new").toString() : "-") + " " +
                         std::string(raw, rawLength));
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST(EventFeed, DeliversAndReconnects) {
    kxtest::TestPeer directory("directory/directory_double.py");
    ASSERT_TRUE(directory.isRunning()) << directory.startError();
    kx::http::HttpConnectionPool pool;
    auto emit = [&](const std::string& body, const char* path = "/_control/events") {
        kx::http::HttpUrl url(directory.baseUrl() + path);
        kx::http::HttpConnectionLocker connection(pool, url);
        return kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200);
    };
    Recorder first, second;
    tq::tqDirectoryEventFeedListener feed(kx::http::HttpUrl(directory.baseUrl() + "/directory"),
                                          {tq::tqDirectoryEventFeedListener::GetEventTypeTaskwell()});
    feed.setReconnectDelayMs(50);
    feed.addListener(&first);
    feed.addListener(&second);
    ASSERT_TRUE(waitFor([&] { return feed.getConnectionCount() == 1; }, 5000));
    ASSERT_TRUE(emit(R"({"type": "other", "payload": {"new": true}})"));
    ASSERT_TRUE(emit(R"({"type": "taskwell", "payload": {"new": true}})"));
    ASSERT_TRUE(waitFor([&] { return first.count() == 1 && second.count() == 1; }, 5000));
    EXPECT_EQ(first.events[0], R"(taskwell true {"type":"taskwell","payload":{"new":true}})");

    // The answer ends, the next connection is dropped: the feed comes back on a third connection.
    feed.removeListener(&second);
    directory.setFaults(R"([{"path": "eventfeed", "drop": true, "times": 1}])");
    ASSERT_TRUE(emit("{}", "/_control/events/close"));
    ASSERT_TRUE(waitFor([&] { return feed.getConnectionCount() == 2; }, 5000));
    ASSERT_TRUE(emit(R"({"type": "taskwell", "payload": {"canceled": true}})"));
    EXPECT_TRUE(waitFor([&] { return first.count() == 2; }, 5000));
    EXPECT_EQ(second.count(), 1u);
}

TEST(EventFeed, ParseEventLine) {
    struct Case {
        const char* line;
        bool event;
        const char* type;
    } cases[] = {
        {R"({"type": "taskwell", "payload": {"new": true}})", true, "taskwell"},
        {R"({"type": "taskwell"})", true, "taskwell"},
        {"", false, ""},
        {"  \r", false, ""},
        {R"({"type": ""})", false, ""},
        {R"({"type": 3})", false, ""},
        {R"({"type": "x", "payload": 4})", false, ""},
        {R"(["taskwell"])", false, ""},
        {"{\"type\": \"taskw", false, ""},
    };
    for (const Case& c : cases) {
        std::string type = "stale";
        kx::kxVariant::kxVariantMapImpl payload;
        EXPECT_EQ(
            tq::tqDirectoryEventFeedListener::ParseEventLine(c.line, std::strlen(c.line), type, payload),
            c.event)
            << c.line;
        EXPECT_EQ(type, c.type) << c.line;
    }
}

}  // namespace
