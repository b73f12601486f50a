#include "kxSystem/kxSystemUtils.h"

#include <time.h>

#include <cstdio>
#include <vector>

namespace kx {

namespace {

int64_t clockMs(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool breakDown(int64_t seconds, bool localTime, tm& out) {
    const time_t t = static_cast<time_t>(seconds);
    return (localTime ? ::localtime_r(&t, &out) : ::gmtime_r(&t, &out)) != nullptr;
}

}  // namespace

int64_t kxSystemUtils::GetMSecElapsedSinceEpoch() { return clockMs(CLOCK_REALTIME); }

int64_t kxSystemUtils::GetSecElapsedSinceEpoch() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

int64_t kxSystemUtils::GetTimeBaseMs() { return clockMs(CLOCK_MONOTONIC); }

std::string kxSystemUtils::GetCurrentDateTimeISO(bool localTime) {
    const int64_t now = GetSecElapsedSinceEpoch();
    if (!localTime) {
        return ConvertSecElapsedSinceEpochToString(now, "%Y-%m-%dT%H:%M:%SZ", false);
    }
    tm parts{};
    if (!breakDown(now, true, parts)) {
        return std::string();
    }
    char text[64];
    const size_t n = ::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts);
    // %z gives "+0100"; ISO 8601 extended form wants "+01:00".
    const long offsetMin = parts.tm_gmtoff / 60;
    const int absMin = static_cast<int>((offsetMin < 0 ? -offsetMin : offsetMin) % (100 * 60));
    char zone[16];
    ::snprintf(zone, sizeof(zone), "%c%02d:%02d", offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
    return std::string(text, n) + zone;
}

std::string kxSystemUtils::ConvertSecElapsedSinceEpochToString(int64_t seconds, const char* strftimeFormat,
                                                               bool localTime) {
    if (strftimeFormat == nullptr || *strftimeFormat == '\0') {
        return std::string();
    }
    tm parts{};
    if (!breakDown(seconds, localTime, parts)) {
        return std::string();
    }
    // strftime answers 0 both for "too small" and for an empty result: grow a few times, then give up.
    std::vector<char> buffer(256);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const size_t n = ::strftime(buffer.data(), buffer.size(), strftimeFormat, &parts);
        if (n > 0) {
            return std::string(buffer.data(), n);
        }
        buffer.resize(buffer.size() * 4);
    }
    return std::string();
}

std::string kxSystemUtils::GetCurrentTimeAsString(const char* strftimeFormat, bool localTime) {
    return ConvertSecElapsedSinceEpochToString(GetSecElapsedSinceEpoch(), strftimeFormat, localTime);
}

}  // namespace kx

// ---- Calendar break-down (document dates) ----

namespace kx {

bool kxSystemUtils::BreakDownSecElapsedSinceEpoch(int64_t seconds, bool localTime, CalendarTime& out) {
    tm parts{};
    if (!breakDown(seconds, localTime, parts)) {
        return false;
    }
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}

}  // namespace kx
