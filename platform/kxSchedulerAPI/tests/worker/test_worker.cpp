// Test worker of the scheduler: `kxSchedulerTestWorker <communication id> [marker file]`. A job is a
// command text:
//   echo:<text>     answers <text>
//   big:<n>         answers n bytes 'b'
//   alloc:<MiB>     touches that much memory, then sleeps (the scheduler kills it)
//   hold:<MiB>      touches that much memory, keeps it and answers "held"
//   sleep:<ms>      sleeps, then answers "slept"
//   abort           abort()
//   exit:<code>     exits with the code without answering
//   close           closes its channel and exits 0
// With a marker file, endOfWork writes "end" into it. Exit 3 when the channel is unusable.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kxSchedulerAPI/kxWorker.h"

namespace {

std::vector<char*> gHeld;

// Touched blocks stay allocated until the process ends.
void touch(size_t mib) {
    for (size_t i = 0; i < mib; ++i) {
        char* block = static_cast<char*>(std::malloc(1 << 20));
        if (block == nullptr) std::abort();
        std::memset(block, 1, 1 << 20);
        gHeld.push_back(block);
    }
}

class TestWorker : public kx::kxWorker {
public:
    TestWorker(const std::string& name, std::string marker)
        : kx::kxWorker(name), mMarker(std::move(marker)) {}

    void processJob(const std::vector<char>& job, std::vector<char>& result) override {
        const std::string text(job.begin(), job.end());
        auto arg = [&](const char* prefix) { return text.substr(std::strlen(prefix)); };
        if (text.rfind("echo:", 0) == 0) {
            const std::string answer = arg("echo:");
            result.assign(answer.begin(), answer.end());
        } else if (text.rfind("big:", 0) == 0) {
            result.assign(std::stoull(arg("big:")), 'b');
        } else if (text.rfind("alloc:", 0) == 0) {
            touch(std::stoull(arg("alloc:")));
            std::this_thread::sleep_for(std::chrono::seconds(60));
        } else if (text.rfind("hold:", 0) == 0) {
            touch(std::stoull(arg("hold:")));
            const std::string answer = "held";
            result.assign(answer.begin(), answer.end());
        } else if (text.rfind("sleep:", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg("sleep:"))));
            const std::string answer = "slept";
            result.assign(answer.begin(), answer.end());
        } else if (text == "abort") {
            std::abort();
        } else if (text.rfind("exit:", 0) == 0) {
            std::_Exit(std::atoi(arg("exit:").c_str()));
        } else if (text == "close") {
            ::close(3);
            ::close(4);
            std::_Exit(0);
        }
    }

    void endOfWork() override {
        if (!mMarker.empty()) std::ofstream(mMarker) << "end";
    }

private:
    std::string mMarker;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    TestWorker worker(argv[1], argc > 2 ? argv[2] : "");
    if (worker.hasFinished()) return 3;
    while (!worker.hasFinished()) worker.processWorker(100);
    return worker.getLastError().empty() ? 0 : 4;
}
