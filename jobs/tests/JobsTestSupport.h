#pragma once
// Helpers of the job library's tests: a temporary folder, a worker on it, a solver without a job, and
// shell commands whose output is read back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace jobstest {

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using kxtest::shellOutput;
inline std::string shell(const std::string& command) { return shellOutput(command); }

using kxtest::TempFolder;

// A solver that only offers the services; solve is never run.
class ServiceSolver : public tq::TaskwellWorker::TaskwellSolverInterface {
public:
    bool solve(std::unique_ptr<kx::kxIoDevice>, uint64_t, tq::TaskwellWorker::SolvingStats&) override {
        return false;
    }
};

// A worker on a temporary folder, its working folder created, and a solver bound to it.
struct SolverBench {
    TempFolder tmp;
    std::string jobId = "0123456789abcdef0123456789abcdef";
    tq::WorkerDebugOptions options;
    tq::TaskwellWorker worker{kx::http::HttpUrl("http://127.0.0.1:1/directory"),
                              jobId,
                              2,
                              512,
                              60,
                              tmp.path(),
                              options,
                              nullptr,
                              0};
    ServiceSolver solver;
    bool cancelled = false;

    SolverBench() {
        kx::kxDirUtils::MkpathUtf8(worker.getWorkingFolder());
        solver.setWorker(worker, cancelled);
    }
};

}  // namespace jobstest
