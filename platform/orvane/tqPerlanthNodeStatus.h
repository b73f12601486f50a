#pragma once
// Health status that a server node (a job solver among them) announces to the directory server: a
// list of reasons, the status they give, and their texts.
//
//   reason  value  text                     status it gives
//   debug log enabled          20  "debuglogenabled"        "degraded"
//   TLS peer checks disabled   22  "sslvalidationdisabled"  "degraded"
//   no reason                                               "ok"

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

enum PerlanthNodeStatusReasons : int32_t {
    PNSR_DebugLogEnabled = 20,
    PNSR_SslValidationDisabled = 22,
};

enum PerlanthNodeStatus : int32_t {
    PNS_Ok = 0,
    PNS_Degraded = 1,
};

// The texts of the reasons, in list order ("unknown" for a value without a text).
std::vector<std::string> PerlanthNodeStatusReasonsListToStringList(
    const std::vector<PerlanthNodeStatusReasons>& reasons);
PerlanthNodeStatus PerlanthNodeStatusReasonsListToPerlanthNodeStatus(
    const std::vector<PerlanthNodeStatusReasons>& reasons);
std::string PerlanthNodeStatusToString(PerlanthNodeStatus status);

}  // namespace tq
