#pragma once
// Geometric export jobs as an operator runs them on the real build: the directory double holding the
// build (its state copied from the real-build fixture), the proxy double serving the build's data
// session (its part-instance hierarchy and metadata documents written from the restored build
// database and the project's document store), `perlanth taskwell solver` with the real plug-in, jobs
// queued through the directory double, the uploaded zip unpacked for the readers.

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BuildDataSession.h"
#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxRealBuild.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace kxtest {

class GeometricJobs : public TaskwellLauncher {
protected:
    static constexpr const char* kProxyKey = "proxy-secret";

    void SetUp() override;
    void TearDown() override {
        stopSolver();
        proxy.reset();
        TaskwellLauncher::TearDown();
    }

    // The solver in the background (real plug-in), its output in root/solver.out.
    void startSolver();
    void stopSolver();

    // Queues job id with payload (JSON text); waits for its finalisation; false when it timed out.
    bool runJob(const std::string& id, const std::string& payload, int timeoutMs = 60000);
    bool runJobOn(const std::string& id, const std::string& session, const std::string& payload,
                  int timeoutMs = 60000);
    Map finalization(const std::string& id) const;
    // The job's zip unpacked into a fresh folder; its path.
    std::string unpackResult(const std::string& id) const;
    std::string jobFile(const std::string& id, const std::string& name) const {
        return directory->stateDir() + "/taskwell/jobs/" + id + "/" + name;
    }
    std::string solverLog() const { return readFile(solverOut); }
    // Waits until the solver has no worker process left (ended and reaped, so that the solver has
    // logged how each ended); false when one is still there after timeoutMs.
    bool workersEnded(int timeoutMs = 30000) const;

    // The session's state files (the proxy's), rewritten with fault added to one file.
    void writeDataSession(const std::string& session, const std::string& hierarchyFault,
                          const std::string& documentsFault);

    // A session of the root and its smallest top-level branch that holds geometry; its instances.
    std::vector<BuildHierarchy::Instance> writeSmallSession(const std::string& session);

    std::unique_ptr<TestPeer> proxy;
    realbuild::Info build;
    BuildHierarchy hierarchy;
    std::string tmp, solverOut, sealed, hierarchyRecords, documentsJson;
    Map buildProperties;
    pid_t solverPid = -1;

private:
    std::string jobInfo(const std::string& session);
    bool post(const std::string& path, const std::string& body) const {
        return shellOutput("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @- '" +
                           directory->baseUrl() + path + "' <<'EOF'\n" + body + "\nEOF") == "200";
    }
    void readBuildTables();
};

}  // namespace kxtest
