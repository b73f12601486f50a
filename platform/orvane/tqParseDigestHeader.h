#pragma once
// Instance digests of a "Digest" header: each value is a comma-separated list of
// "<algorithm>=<encoded digest>" entries ("md5=1B2M2Y8AsgTpgAmY7PhCfg==,sha256=47DEQp...").

#include <map>
#include <string>
#include <vector>

namespace tq {

// Map from algorithm name (lower-case) to its value as sent, blanks around both trimmed. Entries
// without "=" or with an empty name are skipped; a later entry of one algorithm replaces an earlier
// one. values: the header's values, empty when it is missing.
std::map<std::string, std::string> ParseDigestHeader(const std::vector<std::string>& values);

}  // namespace tq
