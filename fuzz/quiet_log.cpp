// Linked into every target that links kxSystem. The parsers log what they refuse, and a log without
// a handler writes each line to standard output: millions of lines in a run, written at the
// fuzzer's expense. A handler that drops them keeps the output to the fuzzer's own reports.

#include <memory>

#include "kxSystem/kxLog.h"

namespace {

struct Dropped : kx::kxLog::Handler {
    void write(const kx::kxLog::LogEntry&, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    kx::kxLog::createInstance(false)->installHandler(std::make_shared<Dropped>());
    return 0;
}
