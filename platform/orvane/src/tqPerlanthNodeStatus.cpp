#include "orvane/tqPerlanthNodeStatus.h"

namespace tq {

std::vector<std::string> PerlanthNodeStatusReasonsListToStringList(
    const std::vector<PerlanthNodeStatusReasons>& reasons) {
    std::vector<std::string> texts;
    for (PerlanthNodeStatusReasons reason : reasons) {
        switch (reason) {
            case PNSR_DebugLogEnabled:
                texts.push_back("debuglogenabled");
                break;
            case PNSR_SslValidationDisabled:
                texts.push_back("sslvalidationdisabled");
                break;
            default:
                texts.push_back("unknown");
                break;
        }
    }
    return texts;
}

PerlanthNodeStatus PerlanthNodeStatusReasonsListToPerlanthNodeStatus(
    const std::vector<PerlanthNodeStatusReasons>& reasons) {
    return reasons.empty() ? PNS_Ok : PNS_Degraded;
}

std::string PerlanthNodeStatusToString(PerlanthNodeStatus status) {
    return status == PNS_Ok ? "ok" : "degraded";
}

}  // namespace tq
