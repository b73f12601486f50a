// A stand-in for the job renderer plug-in, built by the tests: the three entries, a solver for type 1
// always and for types 2 and 3 only with OpenGL, and report keys when a report is asked for.
//
// Variants (compile definitions): KX_TEST_PLUGIN_BADVERSION (other version text),
// KX_TEST_PLUGIN_NOCOMMIT (the version without its commit part), KX_TEST_PLUGIN_MISSINGENTRY (no
// terminate entry).
//
// The solver does what its JSON payload says, in this order (every key optional):
//   "message": text           progress message
//   "progress": [0..1, ...]   progress values, one after another
//   "touchmb": n              allocates and touches n MiB (kept until solve returns)
//   "sleepms": n              sleeps n ms in 50 ms steps, stopping early when cancelled
//   "results": [{"name", "bytes", "fill": "text"|"random", "where": "device"|"file", "choice": 0|1|2,
//                "proxy": true (the content is the proxy URL's credentials and displayable form)}]
//                             results through getResultFileDevice (default) or as files of the result
//                             folder ("name" may hold sub-folders)
//   "errors": [code, ...]     setSolverErrorMessage for each code, then the solve fails
//   "fail": true              the solve fails without an error
//   "stats": {"distinctgeometryinstanceused": n, ...}   counters to report
// A payload that is a JSON array is an export payload (task items) and runs the export road: the
// temporary folders, the static files "confandstaticinfo" and "metadatainstances" into the cache
// folder, the instance-id cache, the working-set solver, then for each item the common part
// (ExportTaskContext) and each working set's geometry ids; the result "geometryids.json" is
// {"items": [[geometry ids of the item's working sets, ascending and distinct], ...], "lpnumthreads":
// the worker's LP_NUM_THREADS}.
// Any other payload that is not a JSON object fails with FailToParsePayload.
// The first initialize keeps the resources folder in a block made once and never freed, as a
// plug-in's one-time state (a leak check at exit finds it only when the module was unmapped); the
// terminate entry names it.

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonReaderViews.h"
#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellWorker.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "jobs/solvers/SolverCommonImplementation.h"
#include "kxSystem/kxDirUtils.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

std::string content(const Map& result) {
    auto bytes = result.find("bytes");
    const size_t size = bytes != result.end() ? static_cast<size_t>(bytes->second.toInteger()) : 16;
    auto fill = result.find("fill");
    std::string data(size, '\0');
    if (fill != result.end() && fill->second.toString() == "random") {
        std::mt19937 generator(static_cast<unsigned>(size));
        for (char& c : data) c = static_cast<char>(generator());
    } else {
        static const char kText[] = "the quick brown fox jumps over the lazy dog ";
        for (size_t i = 0; i < size; ++i) data[i] = kText[i % (sizeof(kText) - 1)];
    }
    return data;
}

class TestSolver : public tq::solvers::SolverCommonImplementation {
public:
    bool solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t length,
               tq::TaskwellWorker::SolvingStats& stats) override {
        std::string text(static_cast<size_t>(length), '\0');
        if (payload && length > 0) text.resize(payload->readBytes(&text[0], text.size()));
        kx::kxVariant value;
        std::string error;
        if (text.empty()) text = "{}";
        if (kx::json::Json2Variant::LoadFromString(text, value, error) && value.isList()) {
            return exportRoad(*value.toList());
        }
        if (!value.isMap()) {
            setSolverErrorMessage(FailToParsePayload, "payload is not a JSON object");
            return false;
        }
        const Map& job = *value.toMap();
        if (auto m = job.find("message"); m != job.end()) setProgressMessage(m->second.toString());
        if (auto p = job.find("progress"); p != job.end() && p->second.isList()) {
            beginStepGroup(*this, 1000.0);
            for (const kx::kxVariant& step : *p->second.toList())
                setCurrentStepProgress(step.toReal() * 1000.0);
        }
        std::vector<char> touched;
        if (auto t = job.find("touchmb"); t != job.end()) {
            touched.assign(static_cast<size_t>(t->second.toInteger()) << 20, 1);
        }
        if (auto s = job.find("sleepms"); s != job.end()) {
            for (int64_t slept = 0; slept < s->second.toInteger() && !shouldCancel(); slept += 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (shouldCancel()) {
                setSolverErrorMessage(ProcessingError, "cancelled");
                return false;
            }
        }
        if (auto r = job.find("results"); r != job.end() && r->second.isList()) {
            for (const kx::kxVariant& item : *r->second.toList()) {
                if (!item.isMap() || !writeResult(*item.toMap())) return false;
            }
        }
        if (auto e = job.find("errors"); e != job.end() && e->second.isList()) {
            for (const kx::kxVariant& code : *e->second.toList()) {
                setSolverErrorMessage(static_cast<PublicErrorEnum>(code.toInteger()), "asked by the payload");
            }
            return false;
        }
        if (auto f = job.find("fail"); f != job.end() && f->second.toBool()) return false;
        if (auto st = job.find("stats"); st != job.end() && st->second.isMap()) {
            const Map& s = *st->second.toMap();
            auto get = [&s](const char* key) {
                auto found = s.find(key);
                return found != s.end() ? static_cast<uint64_t>(found->second.toInteger()) : 0;
            };
            stats.distinctGeometryInstanceUsed = get("distinctgeometryinstanceused");
            stats.geometryInstanceTriangles = get("geometryinstancetriangles");
            stats.distinctSourceModelUsed = get("distinctsourcemodelused");
            stats.distinctSourceModelTriangles = get("distinctsourcemodeltriangles");
        }
        return true;
    }

private:
    bool exportRoad(const kx::kxVariant::kxVariantListImpl& items) {
        if (!initTemporaryFolderStructure()) return false;
        setProgressMessage("Download build static files");
        if (!downloadStaticFiles(getCacheFolderUtf8(), {"confandstaticinfo", "metadatainstances"})) {
            setSolverErrorMessage(FailToRetrieveResources, "static files");
            return false;
        }
        tq::solvers::InstanceIdToGeomIdCache cache;
        if (!cache.loadCache(getCacheFolderUtf8() + "/metadatainstances.bin")) {
            setSolverErrorMessage(FailToRetrieveResources, "metadatainstances");
            return false;
        }
        if (!initWorkingSetSolver(cache)) return false;
        kx::kxVariant::kxVariantListImpl results;
        for (const kx::kxVariant& item : items) {
            static const Map kEmpty;
            tq::solvers::ExportTaskContext context;
            if (!context.fromVariant(jsonschema::ObjectReader(item.isMap() ? *item.toMap() : kEmpty))) {
                setSolverErrorMessage(FailToParsePayload, "task item");
                return false;
            }
            std::set<int32_t> ids;
            for (const auto& set : context.workingSets) {
                std::vector<int32_t> geometryIds;
                std::string error;
                if (!getWorkingSetSolver()->solveWorkingSet(set.workingSetId, geometryIds, nullptr, error,
                                                            *this)) {
                    setSolverErrorMessage(ProcessingError, error);
                    return false;
                }
                ids.insert(geometryIds.begin(), geometryIds.end());
            }
            kx::kxVariant::kxVariantListImpl list;
            for (int32_t id : ids) list.push_back(kx::kxVariant(static_cast<int64_t>(id)));
            results.push_back(kx::kxVariant(list));
        }
        Map document;
        document["items"] = kx::kxVariant(results);
        const char* threads = std::getenv("LP_NUM_THREADS");
        document["lpnumthreads"] = kx::kxVariant(std::string(threads != nullptr ? threads : "unset"));
        std::string json;
        kx::json::Json2Variant::Convert(document, json, false);
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        if (!getResultFileDevice(device, "geometryids.json", kx::MimeTypeInfo::eNotCompressible))
            return false;
        return device->writeBytes(json.data(), json.size()) == json.size();
    }

    // "<user>:<password> <displayable url>" of the job's proxy URL.
    std::string proxyText() const {
        const auto& url = getJobInfo().proxyBackendUrl;
        if (!url) return "no proxy";
        return url->getUser() + ":" + url->getPassword() + " " + url->toDisplayableUrl();
    }

    bool writeResult(const Map& result) {
        const std::string name = result.count("name") ? result.at("name").toString() : "result.bin";
        const std::string data = result.count("proxy") != 0 ? proxyText() : content(result);
        auto where = result.find("where");
        if (where != result.end() && where->second.toString() == "file") {
            std::string folder;
            if (!getResultFileFolder(folder)) return false;
            const std::string path = kx::kxDirUtils::JoinPath(folder, name);
            kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(path));
            std::ofstream(path, std::ios::binary) << data;
            return true;
        }
        auto choice = result.find("choice");
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        if (!getResultFileDevice(device, name,
                                 static_cast<kx::MimeTypeInfo::Compressible>(
                                     choice != result.end() ? choice->second.toInteger() : 2))) {
            return false;
        }
        return device->writeBytes(data.data(), data.size()) == data.size();
    }
};

tq::TaskwellWorker::TaskwellSolverInterface* createSolver() { return new TestSolver(); }

const std::string* sResourcesFolder = nullptr;  // made by the first initialize, never freed

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* getVersionTaskwellGLRenderer() {
#if defined(KX_TEST_PLUGIN_BADVERSION)
    return "4.1.24.7185 #9a016eff14406b1e";
#elif defined(KX_TEST_PLUGIN_NOCOMMIT)
    return "4.1.24.7186";
#else
    return "4.1.24.7186 #9a016eff14406b1e";
#endif
}

__attribute__((visibility("default"))) bool initializeTaskwellGLRenderer(const std::string& resourcesFolder,
                                                                         bool registerSolvers,
                                                                         bool withOpenGL, Map* hardwareReport,
                                                                         bool fullHardwareReport) {
    if (sResourcesFolder == nullptr) sResourcesFolder = new std::string(resourcesFolder);
    if (registerSolvers) {
        tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_GeometricExport, createSolver);
        if (withOpenGL) {
            tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_RasterExport, createSolver);
            tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_VectorExport, createSolver);
        }
    }
    if (hardwareReport != nullptr) {
        if (withOpenGL) {
            Map gl;
            gl["version"] = kx::kxVariant(std::string("test"));
            gl["gpu"] = kx::kxVariant(std::string("none"));
            gl["implementation"] = kx::kxVariant(static_cast<int64_t>(tq::GetLoadedGLImplementation()));
            (*hardwareReport)["OpenGL"] = kx::kxVariant(gl);
        }
        if (fullHardwareReport) {
            (*hardwareReport)["OpenCL"] = kx::kxVariant(Map());
            (*hardwareReport)["Vulkan"] = kx::kxVariant(Map());
        }
    }
    return true;
}

#if !defined(KX_TEST_PLUGIN_MISSINGENTRY)
__attribute__((visibility("default"))) bool terminateTaskwellGLRenderer() {
    std::fprintf(stderr, "plugin terminated (resources %s)\n",
                 sResourcesFolder != nullptr ? sResourcesFolder->c_str() : "none");
    return true;
}
#endif
}
