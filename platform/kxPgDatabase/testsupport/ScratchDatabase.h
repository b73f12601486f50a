#pragma once
// A throw-away database of the test cluster (TestCluster.h), created fresh and dropped again, with psql
// restores of scripts and queries over one connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreConnectionParameters.h"
#include "kxPgDatabase/testsupport/TestCluster.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace kxtest {

// Its host, port and user as connection parameters (no database set).
inline kx::pg::kxPostgreConnectionParameters ClusterConnectionParameters() {
    kx::pg::kxPostgreConnectionParameters p;
    std::istringstream in(ClusterConnectionInfo());
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "host") p.host = value;
        if (key == "port") p.port = std::atoi(value.c_str());
        if (key == "user") p.user = value;
    }
    return p;
}

class ScratchDatabase {
public:
    using Row = kx::pg::kxPgConnection::Row;

    ScratchDatabase() = default;
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    ~ScratchDatabase() { drop(); }

    // Creates the database "<prefix>_<pid>" and a temporary folder for the test's files.
    // Fails the test (returns false) when there is no cluster or no database can be created.
    bool create(const std::string& prefix) { return createNamed(prefix + "_" + std::to_string(::getpid())); }
    // The same under name itself, dropped first when it exists.
    bool createNamed(const std::string& name) {
        mInfo = ClusterConnectionInfo();
        if (mInfo.empty()) {
            ADD_FAILURE() << "KX_PG_CONNINFO_FILE names no connection string";
            return false;
        }
        mName = name;
        kx::pg::kxPgConnection admin;
        if (!admin.open(mInfo)) {
            ADD_FAILURE() << admin.getErrorText();
            return false;
        }
        admin.execute("DROP DATABASE IF EXISTS " + mName);
        if (!admin.execute("CREATE DATABASE " + mName)) {
            ADD_FAILURE() << admin.getErrorText();
            return false;
        }
        mCreated = true;
        mFolder.reset(new TempFolder(mName));
        return true;
    }

    const std::string& name() const { return mName; }
    // The folder, removed with the object.
    const std::string& folder() const { return mFolder != nullptr ? mFolder->path() : mNoFolder; }
    // Connection string of the scratch database itself.
    std::string connectionInfo() const { return mInfo + " dbname=" + mName; }

    // psql runs the script with ON_ERROR_STOP; true when it ran without error (its output goes to
    // <folder>/psql.log).
    bool restore(const std::string& script) const {
        const std::string command = "psql -X -q -v ON_ERROR_STOP=1 -f '" + script + "' \"" +
                                    connectionInfo() + "\" > '" + folder() + "/psql.log' 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // The same for a Brotli-compressed script, such as a build's "data.pg".
    bool restoreBrotli(const std::string& script) const {
        const std::string command = "brotli -d -c '" + script + "' | psql -X -q -v ON_ERROR_STOP=1 \"" +
                                    connectionInfo() + "\" > '" + folder() + "/psql.log' 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Rows of a query over the database's connection, opened on first use.
    std::vector<Row> query(const std::string& sql) {
        std::vector<Row> rows;
        if (!mConnection.isOpen() && !mConnection.open(connectionInfo())) {
            ADD_FAILURE() << mConnection.getErrorText();
            return rows;
        }
        EXPECT_TRUE(mConnection.query(sql, rows)) << mConnection.getErrorText() << "\n" << sql;
        return rows;
    }
    kx::pg::kxPgConnection& connection() {
        if (!mConnection.isOpen()) {
            EXPECT_TRUE(mConnection.open(connectionInfo())) << mConnection.getErrorText();
        }
        return mConnection;
    }

    // The database outlives this object (a fixture's database for later tests).
    void keep() { mCreated = false; }

    // Every table of the database outside the system schemas, in name order: its name, its columns
    // with their types, and its rows as "COPY ... TO STDOUT" gives them, sorted.
    std::string tableContents() {
        std::string text;
        const auto tables = query(
            "SELECT format('%I.%I', n.nspname, c.relname), c.oid::text FROM pg_class c JOIN pg_namespace n "
            "ON n.oid = c.relnamespace WHERE c.relkind = 'r' AND n.nspname NOT LIKE 'pg\\_%' "
            "AND n.nspname <> 'information_schema' ORDER BY 1");
        for (const auto& table : tables) {
            text += "== " + table[0].value_or("") + "\n";
            std::vector<Row> columns;
            EXPECT_TRUE(connection().query(
                "SELECT string_agg(format('%I %s', attname, format_type(atttypid, atttypmod)), ', ' ORDER BY "
                "attnum) "
                "FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped",
                {table[1]}, columns));
            text += (columns.empty() ? std::string() : columns[0][0].value_or("")) + "\n";
            std::vector<std::string> rows;
            EXPECT_TRUE(connection().copyOut("COPY " + table[0].value_or("") + " TO STDOUT",
                                             [&](const char* data, size_t size) {
                                                 rows.emplace_back(data, size);
                                                 return true;
                                             }))
                << mConnection.getErrorText();
            std::sort(rows.begin(), rows.end());
            for (const std::string& row : rows) text += row;
        }
        return text;
    }

    void drop() {
        mConnection.close();
        if (!mCreated) return;
        mCreated = false;
        kx::pg::kxPgConnection admin;
        if (admin.open(mInfo)) admin.execute("DROP DATABASE IF EXISTS " + mName);
    }

private:
    std::string mInfo, mName, mNoFolder;
    std::unique_ptr<TempFolder> mFolder;
    bool mCreated = false;
    kx::pg::kxPgConnection mConnection;
};

}  // namespace kxtest
