#pragma once
// The rows of a build's four geometry tables ("Skimwave"."Geometries", "SourceModels", "Materials",
// "SourceModelsMaterials") read over a libpq connection to its restored database, as the geometric
// database's writer takes them. Header-only; link kxPgDatabase and skimwaveCore.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxPgDatabase/kxPgConnection.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace kxtest {

namespace geometricdbtables {

// Bytes of a bytea column encoded as hexadecimal text.
inline std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

inline uint32_t u32Of(const kx::pg::kxPgConnection::Row& row, size_t column) {
    return uint32_t(std::stoul(row.at(column).value_or("0")));
}

// "{1,2,3}" as numbers.
inline std::vector<uint32_t> arrayOf(const std::string& text) {
    std::vector<uint32_t> values;
    std::string number;
    for (char c : text + ",") {
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (!number.empty()) {
            values.push_back(uint32_t(std::stoul(number)));
            number.clear();
        }
    }
    return values;
}

}  // namespace geometricdbtables

// False with error set when a query fails or a column does not hold its layout.
inline bool readGeometricDbTables(kx::pg::kxPgConnection& connection, zq::zqGeometricDbTables& tables,
                                  std::string& error) {
    using namespace geometricdbtables;
    using Rows = std::vector<kx::pg::kxPgConnection::Row>;
    Rows rows;
    const auto query = [&](const char* sql) {
        rows.clear();
        if (!connection.query(sql, rows)) error = connection.getErrorText();
        return error.empty();
    };
    if (!query(R"(SELECT geom_id, source_model_build_id, encode(xform, 'hex'), encode(aabb, 'hex'))"
               R"( FROM "Skimwave"."Geometries")"))
        return false;
    for (const auto& row : rows) {
        zq::zqGeometricDbTables::Geometry g;
        g.geomId = u32Of(row, 0);
        g.sourceModelBuildId = u32Of(row, 1);
        const std::string xform = bytesOf(row.at(2).value_or("")), aabb = bytesOf(row.at(3).value_or(""));
        if (xform.size() != sizeof g.xform || aabb.size() != sizeof g.aabb) {
            error = "Geometry " + std::to_string(g.geomId) + " without its 48 placement and 24 box bytes";
            return false;
        }
        std::memcpy(g.xform, xform.data(), xform.size());
        std::memcpy(g.aabb, aabb.data(), aabb.size());
        tables.geometries.push_back(g);
    }
    if (!query(R"(SELECT source_model_build_id, encode(source_model_id, 'hex'), icount, vcount)"
               R"( FROM "Skimwave"."SourceModels")"))
        return false;
    for (const auto& row : rows) {
        tables.sourceModels.push_back(
            {u32Of(row, 0), bytesOf(row.at(1).value_or("")), u32Of(row, 2), u32Of(row, 3)});
    }
    if (!query(R"(SELECT material_build_id, encode(material_data, 'hex') FROM "Skimwave"."Materials")"))
        return false;
    for (const auto& row : rows) tables.materials.push_back({u32Of(row, 0), bytesOf(row.at(1).value_or(""))});
    if (!query(R"(SELECT source_model_build_id, materials FROM "Skimwave"."SourceModelsMaterials")"))
        return false;
    for (const auto& row : rows) {
        tables.sourceModelsMaterials.push_back({u32Of(row, 0), arrayOf(row.at(1).value_or(""))});
    }
    return true;
}

}  // namespace kxtest
