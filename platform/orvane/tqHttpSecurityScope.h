#pragma once
// Security scopes of requests to a directory server: which part of the directory's API a client
// acts on. Their texts begin the OAuth2 scope a client asks its identity provider for.

#include <cstdint>
#include <string>

namespace tq {

enum HttpSecurityScope : uint32_t {
    HSS_Backend = 4,      // "back.perlanth": builds, conversions, geometry pools, pack files
    HSS_JobService = 8,   // "back.taskwell": the job service's solvers and workers
    HSS_SuperAdmin = 64,  // "back.superadmin": super-administrator registration
};

// The texts of the scopes set in flags, in increasing value, separated by one blank; unknown bits
// are left out.
std::string HttpSecurityScopeToString(uint32_t flags);

}  // namespace tq
