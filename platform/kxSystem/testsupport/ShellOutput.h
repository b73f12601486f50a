#pragma once
// Output of shell commands in tests, and digests of files as the md5sum and sha256sum programs give
// them (in base64, the form of "Digest" headers), for checks that do not use the code under test.
#include <cstdio>
#include <string>
#include <vector>

#include "kxSystem/kxBase64.h"

namespace kxtest {

// Standard output of command (run by /bin/sh).
inline std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), pipe)) > 0) out.append(block, got);
    ::pclose(pipe);
    return out;
}

// base64 of the digest that tool ("md5sum" or "sha256sum") prints in hexadecimal for the file.
inline std::string fileDigestBase64(const std::string& tool, const std::string& path) {
    const std::string hex = shellOutput(tool + " '" + path + "'").substr(0, tool == "md5sum" ? 32 : 64);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return kx::base64Encode(bytes);
}

}  // namespace kxtest
