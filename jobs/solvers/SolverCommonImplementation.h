#pragma once
// tq::solvers::SolverCommonImplementation: the services the export solvers of the job renderer
// plug-in share, over the solver interface: the temporary folders of their caches (cache/ and
// geom_cache/ under the solver's temporary working folder), an HTTP connection pool of their own,
// the parallel download of the build's static files and the working-set solver.
//
// Static file of name n: GET <job's dataSessionBackendUrl>/api/geometrypool/<geometrypoolid>/build/
// <buildid>/filteredstaticfile/<builddatagrantedrightsid>/<n>, the three ids from the data-session
// token's claims (an absent claim is an empty segment), stored as <folder>/<n>.json for
// "confandstaticinfo" and <folder>/<n>.bin otherwise. The files are fetched on the process-wide
// concurrent pool; one failure cancels the run (and the solver).
//
// The solver's thread calls every member; the download jobs run on the pool's threads.

#include <memory>
#include <string>
#include <vector>

#include "jobs/TaskwellWorker.h"
#include "jobs/solvers/InstanceIdToGeomIdCache.h"
#include "jobs/solvers/WorkingSetSolver.h"
#include "wendrel/HttpConnectionPool.h"

namespace tq {
namespace solvers {

class SolverCommonImplementation : public TaskwellWorker::TaskwellSolverInterface {
public:
    SolverCommonImplementation() = default;
    // Releases the pool's connections, then the working-set solver (with memory stamps).
    ~SolverCommonImplementation() override;

    // Sets and creates the cache and geometric cache folders; FailToAllocateResources otherwise.
    bool initTemporaryFolderStructure();
    const std::string& getCacheFolderUtf8() const { return cacheFolder; }
    const std::string& getGeometricCacheFolderUtf8() const { return geometricCacheFolder; }

    // A new working-set solver over cache (which outlives it), replacing the previous one. False
    // ("Job without proxy backend URL", ProcessingError) when the job has no proxy URL.
    bool initWorkingSetSolver(const InstanceIdToGeomIdCache& cache);
    // Null before initWorkingSetSolver.
    WorkingSetSolver* getWorkingSetSolver() { return workingSetSolver.get(); }

    // True when every file was stored in targetFolder. False without a data-session backend URL
    // (CRITICAL line), when a file failed (its CRITICAL line) or when the solver was cancelled (INFO).
    bool downloadStaticFiles(const std::string& targetFolder, std::vector<std::string> fileNames);

private:
    kx::http::HttpConnectionPool connectionPool;         // static files and working sets
    std::unique_ptr<WorkingSetSolver> workingSetSolver;  // null until initWorkingSetSolver
    std::string cacheFolder;                             // <tmp working folder>/cache
    std::string geometricCacheFolder;                    // <tmp working folder>/geom_cache
};

}  // namespace solvers
}  // namespace tq
