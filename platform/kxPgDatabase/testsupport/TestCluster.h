#pragma once
// The PostgreSQL cluster of the ctest run (scripts/testrun): its libpq connection string is the first
// line of the file named by KX_PG_CONNINFO_FILE.
#include <cstdlib>
#include <fstream>
#include <string>

namespace kxtest {

// The test cluster's connection string, empty when KX_PG_CONNINFO_FILE names none.
inline std::string ClusterConnectionInfo() {
    const char* file = std::getenv("KX_PG_CONNINFO_FILE");
    std::string line;
    if (file != nullptr) {
        std::ifstream in(file);
        std::getline(in, line);
    }
    return line;
}

}  // namespace kxtest
