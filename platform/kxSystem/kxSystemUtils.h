#pragma once
// System services of the base system layer: clocks and time texts.

#include <cstdint>
#include <list>
#include <string>

#include "kxSystem/kxVariant.h"

namespace kx {

class kxSystemUtils {
public:
    // Wall clock: milliseconds since the Unix epoch (UTC).
    static int64_t GetMSecElapsedSinceEpoch();
    // Wall clock: whole seconds since the Unix epoch (UTC).
    static int64_t GetSecElapsedSinceEpoch();
    // Monotonic milliseconds of the time base of kx::kxTimer; only differences are meaningful.
    static int64_t GetTimeBaseMs();

    // Current time as ISO 8601 to the second: local time with its UTC offset
    // ("2026-12-16T17:57:48+01:00") when localTime is true, else UTC ("2026-12-16T16:57:48Z").
    static std::string GetCurrentDateTimeISO(bool localTime);
    // seconds since the epoch through strftime(3) format, broken down in local time when localTime is
    // true, else in UTC. A null or empty format, or a time that cannot be broken down, gives "".
    static std::string ConvertSecElapsedSinceEpochToString(int64_t seconds, const char* strftimeFormat,
                                                           bool localTime);
    // Current time through strftime(3) format; the default is "2026-12-16 17:57:48" in local time.
    static std::string GetCurrentTimeAsString(const char* strftimeFormat = "%Y-%m-%d %H:%M:%S",
                                              bool localTime = true);

    // ---- Process and machine of the command-line tool (src/kxSystemUtilsProcess.cpp) ----

    // Absolute path of the running program (/proc/self/exe), "" when unknown.
    static std::string GetProgramPath();
    // Folder of the running program, "" when unknown.
    static std::string GetProgramFolder();
    // The process's own arguments, program name first (from /proc/self/cmdline). False when they
    // cannot be read.
    static bool ExtractCommandLineUtf8(std::list<std::string>& arguments);
    static uint64_t GetRamQuantityInBytes();
    // Resident memory of the calling process: metric 0 its current size, 1 its peak; 0 when it cannot
    // be read or for another metric.
    static uint64_t GetUsedRamQuantityInBytes(int metric);
    static int GetIdealThreadCount();
    static std::string GetLocalComputerName();
    // Fills report with the machine's description: "hostname", "os" {"name", "release", "version",
    // "machine"}, "cpu" {"model", "logicalcores"}, "memory" {"totalbytes"} and, with
    // withThirdParty, "thirdparty" (registered library versions).
    static void GenerateHardwareReport(kxVariant::kxVariantMapImpl& report, bool withThirdParty);

    // ---- Calendar break-down (document dates) ----

    struct CalendarTime {
        int year = 1970;  // calendar year
        int month = 1;    // 1 to 12
        int day = 1;      // 1 to 31
        int hour = 0;     // 0 to 23
        int minute = 0;   // 0 to 59
        int second = 0;   // 0 to 60 (leap second)
    };
    // seconds since the epoch broken down in local time when localTime is true, else in UTC; false
    // (out untouched) when the time cannot be represented.
    static bool BreakDownSecElapsedSinceEpoch(int64_t seconds, bool localTime, CalendarTime& out);
};

}  // namespace kx
