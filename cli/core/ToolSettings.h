#pragma once
// Stand-ins for the server product's settings services the tool's start-up calls: the base HTTP
// client policies (here) and the log configuration (orvane/tqLogConfiguration.h). The base
// policies become the HTTP client's process default (kx::http::HttpPolicies).

#include <memory>
#include <string>

#include "kxSystem/kxVariant.h"
#include "orvane/tqLogConfiguration.h"

namespace tq {

namespace http {

// The tool-wide HTTP client policies (the keys the tool's file documents).
struct BaseHttpPolicies {
    bool verifySslPeer = true;
    std::string httpProxy;
    std::string clientCertificateP12;  // empty: no client certificate
};

// Checks the map (orvane/tqHttpClientConfiguration.h), keeps it as the tool's base policies and
// makes it the HTTP client's process default; error names the offending key.
bool LoadAndApplyBaseHttpPolicies(const kx::kxVariant::kxVariantMapImpl& map, std::string& error);
const BaseHttpPolicies& GetBaseHttpPolicies();

}  // namespace http
}  // namespace tq
