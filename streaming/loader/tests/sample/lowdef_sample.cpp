// streamingLowDefSample <directory state folder> <libpq connection string of a cluster> <work folder>
// Bakes the low-definition model of the first build the directory double stored: its "data.pg"
// restored into a scratch database of the cluster (dropped again), the geometric database files
// written from the build's tables into <work folder>/jobcache, then the builder run on the build's
// "ld_static.bin.br" in the compact format, saved as <work folder>/ld_static_baked.bin. Prints the
// counters: source models and instances of the static file, each child's vertices and triangles.
// Exits 1 on any failure, with its reason.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxGeometricDbTables.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxDirUtils.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "streaming/loader/zqGeometryFormat.h"
#include "streaming/loader/zqLowDefModelBuilder.h"

namespace {

namespace fs = std::filesystem;

// The builder takes a cancel object; this one lets it run to its end.
struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

int failWith(const std::string& text) {
    std::fprintf(stderr, "streamingLowDefSample: %s\n", text.c_str());
    return 1;
}

// The restored build's tables, the database dropped again.
bool readTables(const std::string& cluster, const std::string& dump, zq::zqGeometricDbTables& tables,
                std::string& error) {
    // The process id keeps two runs on one machine from using the same database: process 4321 gets
    // "ldbake_4321". The name has only lower-case letters, digits and an underscore, so the SQL
    // below needs no quotes.
    const std::string name = "ldbake_" + std::to_string(::getpid());
    kx::pg::kxPgConnection admin;
    if (!admin.open(cluster) || !admin.execute("CREATE DATABASE " + name)) {
        error = admin.getErrorText();
        return false;
    }
    // In a libpq keyword string a later dbname replaces an earlier one, so the cluster string may
    // already name a database. It must have the keyword=value form, since a URI could not be
    // extended this way.
    const std::string info = cluster + " dbname=" + name;
    // ON_ERROR_STOP makes psql return a non-zero status at the first SQL error, and the shell
    // reports the status of the last command in the pipe, which is psql. The output is discarded,
    // so the error text names just the dump.
    const std::string restore =
        "brotli -d -c '" + dump + "' | psql -X -q -v ON_ERROR_STOP=1 \"" + info + "\" > /dev/null 2>&1";
    bool read = std::system(restore.c_str()) == 0;
    if (!read) error = "Fail to restore " + dump;
    if (read) {
        // Scoped to this block so that it is gone before the DROP below: PostgreSQL refuses to
        // drop a database that still has a session connected.
        kx::pg::kxPgConnection connection;
        read = connection.open(info) && kxtest::readGeometricDbTables(connection, tables, error);
        // Fills in the connection's text when the table reader gave none, for example because open
        // failed and the reader did not run.
        if (!read && error.empty()) error = connection.getErrorText();
    }
    // Runs after a failed restore or read too, over the admin connection, which is not attached to
    // the scratch database. Its own result is not part of the return value.
    admin.execute("DROP DATABASE IF EXISTS " + name);
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: streamingLowDefSample <directory state folder> <connection string> <work folder>\n");
        return 2;
    }
    const std::string state = argv[1], cluster = argv[2], work = argv[3];
    std::vector<std::string> builds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return failWith("no build in " + state + "/builds");
    const std::string files = builds.front() + "/staticfiles/";
    // The clock covers the restore, the writing and loading of the database files and both builder
    // runs, so the printed milliseconds are more than the bake alone.
    const auto start = std::chrono::steady_clock::now();

    zq::zqGeometricDbTables tables;
    std::string error;
    if (!readTables(cluster, files + "data.pg", tables, error)) return failWith(error);
    const std::string cache = work + "/jobcache";
    zq::zqGeometricDbCache db;
    // The tables are written out and loaded back because the builder works on the cache object,
    // which is filled from files.
    if (!zq::zqGeometricDbCache::writeGeometricDbFiles(tables, cache, ".bin", error)) return failWith(error);
    if (!db.loadGeometricDbCache(cache)) return failWith(db.getLastError());

    std::string text;
    kx::kxVariant properties;
    if (!kx::kxDirUtils::ReadFileUtf8(builds.front() + "/buildproperties.json", text, error) ||
        !kx::json::Json2Variant::LoadFromString(text, properties, error) || !properties.isMap())
        return failWith("Fail to read the build properties: " + error);
    zq::zqBuildProperties build;
    build.initFromMap(*properties.toMap());

    const std::string input = files + "ld_static.bin.br", output = work + "/ld_static_baked.bin";
    zq::zqLowDefModelBuilder builder(db, build);
    const NoCancel cancel;
    kx::kxPointer<kx::kxNode> model;
    // The builder runs twice on the same input: the first overload returns the node whose children
    // are counted below, the second writes the output file. A failure of the first skips the
    // second.
    if (!builder.buildLowDefGemetricModelUtf8(input, model, zq::GeometryFormatCompact, cancel) ||
        !builder.buildLowDefGemetricModelUtf8(input, output, zq::GeometryFormatCompact, cancel))
        return failWith(builder.getLastError());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // The static file's source models and their instances, read directly.
    kx::kxPointer<kx::kxObject> loaded;
    if (!zq::GeometryDriverHelper::loadData(input, loaded, nullptr, false, &error)) return failWith(error);
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(loaded.get()), false);
    std::set<uint32_t> models;
    for (kx::kxTriMesh* mesh : meshes) {
        // The source model id is the name of a mesh's parent node. Base 0 accepts decimal and
        // 0x-prefixed text, so "0x10" gives 16, and text without a number gives 0. The set counts
        // several meshes under one parent once.
        if (mesh->GetParent() != nullptr)
            models.insert(uint32_t(std::strtoul(mesh->GetParent()->GetName().c_str(), nullptr, 0)));
    }
    size_t instances = 0;
    // Adds up the database's instances for the models found in the static file: with models 1 and
    // 3 in the file and 2, 5 and 1 instances for models 1, 2 and 3, the sum is 3.
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        if (models.count(it.getSourceModelBuildId())) instances += it.getInstances().size();
    }
    std::printf("low-definition model of %zu source models, %zu instances baked in %.0f ms\n", models.size(),
                instances, ms);
    const char* names[2] = {"culled", "not culled"};
    // Relies on the order of the baked node's children, culled at 0 and not culled at 1. A child
    // that is not a geometry prints zeros.
    for (int child = 0; child < 2; ++child) {
        const kx::kxGeometry* geometry = kx::DynamicCast<kx::kxGeometry>(model->GetChild(child));
        std::printf("%s: %d vertices, %d triangles\n", names[child],
                    geometry != nullptr ? geometry->getVBuffer()->GetVertexQuantity() : 0,
                    geometry != nullptr ? geometry->getIBuffer()->GetIndexQuantity() / 3 : 0);
    }
    // The overload with an error code does not throw; on failure it returns the largest uintmax_t
    // value, which would be printed as the size.
    std::printf("saved as %s (%ju bytes)\n", output.c_str(), uintmax_t(fs::file_size(output, ec)));
    return 0;
}
