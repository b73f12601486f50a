// Drives kx::pg::RestoreDumpScript over arbitrary bytes, plain (first byte even) or as brotli data
// (odd), into a sink that checks what the restorer hands on: nothing outside a transaction but the
// preamble, no COPY row outside a COPY, no statement but the dump writer's forms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreRestore.h"

namespace {

class CheckingSink : public kx::pg::kxPostgreRestoreSink {
public:
    bool execute(const std::string& sql, std::string&) override {
        if (mInCopy || mCommitted) std::abort();
        if (sql == "BEGIN;") mBegun = true;
        if (sql == "COMMIT;") mCommitted = true;
        const bool known = sql.rfind("SET ", 0) == 0 || sql == "BEGIN;" || sql == "COMMIT;" ||
                           sql.rfind("CREATE SCHEMA IF NOT EXISTS \"", 0) == 0 ||
                           sql.rfind("CREATE TABLE \"", 0) == 0;
        if (!known || sql.find('\n') != std::string::npos) std::abort();
        return true;
    }
    bool copyBegin(const std::string& sql, std::string&) override {
        if (!mBegun || mInCopy || sql.rfind("COPY \"", 0) != 0) std::abort();
        mInCopy = true;
        return true;
    }
    bool copyRow(const char* data, size_t size, std::string&) override {
        if (!mInCopy || size == 0 || data[size - 1] != '\n') std::abort();
        return true;
    }
    bool copyEnd(std::string&) override {
        if (!mInCopy) std::abort();
        mInCopy = false;
        return true;
    }
    void abort() override {}

private:
    bool mBegun = false, mInCopy = false, mCommitted = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int type = (data[0] & 1) != 0 ? kx::kxIoDeviceDelegable::Brotli : 0;
    std::vector<char> bytes(data + 1, data + size);
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    CheckingSink sink;
    std::string error;
    kx::pg::RestoreDumpScript(device, type, 1u << 24, sink, nullptr, error);
    return 0;
}
