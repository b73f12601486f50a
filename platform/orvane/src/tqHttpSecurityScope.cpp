/*
 * Turns a set of scope flags into their names, separated by spaces in table order; bits without an
 * entry are ignored and 0 gives an empty text.
 */
#include "orvane/tqHttpSecurityScope.h"

namespace tq {

std::string HttpSecurityScopeToString(uint32_t flags) {
    static const struct {
        uint32_t flag;
        const char* text;
    } kScopes[] = {{HSS_Backend, "back.perlanth"},
                   {HSS_JobService, "back.taskwell"},
                   {HSS_SuperAdmin, "back.superadmin"}};
    std::string text;
    for (const auto& scope : kScopes) {
        if ((flags & scope.flag) == 0) continue;
        if (!text.empty()) text += ' ';
        text += scope.text;
    }
    return text;
}

}  // namespace tq
