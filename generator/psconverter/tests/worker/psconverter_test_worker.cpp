// The conversion worker command as a worker process of the tests runs it:
// `psconverterTestWorker psconverter worker <communication id> <threads> <INFO|DEBUG|TRACE>`.
// With KX_TEST_WORKER_GARBAGE set, every job is answered with bytes that are no result payload.
#include <cstdlib>
#include <string>

#include "base/ProcessReturnCodes.h"
#include "generator/psconverter/worker/WorkerProcess.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSchedulerAPI/kxWorker.h"
#include "kxSystem/kxLog.h"

namespace {

class GarbageWorker : public kx::kxWorker {
public:
    using kx::kxWorker::kxWorker;
    void processJob(const std::vector<char>&, std::vector<char>& result) override { result.assign(7, 'g'); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[1]) != "psconverter" || std::string(argv[2]) != "worker")
        return tq::PRC_InvalidArguments;
    const std::string threads = argv[4];
    if (threads.empty() || threads.find_first_not_of("0123456789") != std::string::npos ||
        threads.size() > 9 || std::stoul(threads) == 0) {
        return tq::PRC_InvalidArguments;
    }
    if (std::getenv("KX_TEST_WORKER_GARBAGE") != nullptr) {
        GarbageWorker worker(argv[3]);
        while (!worker.hasFinished()) worker.processWorker(1);
        return 0;
    }
    kx::kxLog::createInstance(false);
    kx::initializeKxMeshDrivers();
    const int code = tq::psconverter::Worker(argv[3], std::stoul(threads), argv[5]);
    kx::terminateKxMeshDrivers();
    return code;
}
