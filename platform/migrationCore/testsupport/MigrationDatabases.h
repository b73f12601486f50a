#pragma once
// The databases the migration manager makes on the test cluster ("migration_..."), for tests that
// check that a run leaves none behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace kxtest {

inline std::vector<std::string> MigrationDatabases() {
    kx::pg::kxPgConnection admin;
    EXPECT_TRUE(admin.open(ClusterConnectionInfo())) << admin.getErrorText();
    std::vector<kx::pg::kxPgConnection::Row> rows;
    EXPECT_TRUE(admin.query("SELECT datname FROM pg_database WHERE datname LIKE 'migration\\_%'", rows));
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(*row[0]);
    return names;
}

// The manager's databases left besides those of before. Other test programs migrate in the same
// cluster at the same time: a database of theirs goes away within their run, a leaked one stays.
inline std::vector<std::string> LeftMigrationDatabases(const std::vector<std::string>& before) {
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 300; ++attempt) {
        left.clear();
        for (const std::string& name : MigrationDatabases()) {
            if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return left;
}

}  // namespace kxtest
