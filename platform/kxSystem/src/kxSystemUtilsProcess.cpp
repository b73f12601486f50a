#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

std::string kxSystemUtils::GetProgramPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string kxSystemUtils::GetProgramFolder() {
    const std::string path = GetProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool kxSystemUtils::ExtractCommandLineUtf8(std::list<std::string>& arguments) {
    arguments.clear();
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // Each argument ends with a NUL, the empty ones included.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return !arguments.empty();
}

uint64_t kxSystemUtils::GetRamQuantityInBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t kxSystemUtils::GetUsedRamQuantityInBytes(int metric) {
    MemoryAndCpuWatcher::Measure measure;
    if ((metric != 0 && metric != 1) || !MemoryAndCpuWatcher::MeasureProcess(measure)) return 0;
    const int64_t bytes = metric == 0 ? measure.ramCurrent : measure.ramPeak;
    return bytes > 0 ? uint64_t(bytes) : 0;
}

int kxSystemUtils::GetIdealThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

std::string kxSystemUtils::GetLocalComputerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return std::string(name);
}

void kxSystemUtils::GenerateHardwareReport(kxVariant::kxVariantMapImpl& report, bool withThirdParty) {
    report["hostname"] = kxVariant(GetLocalComputerName());
    kxVariant::kxVariantMapImpl os;
    struct utsname names;
    if (::uname(&names) == 0) {
        os["name"] = kxVariant(std::string(names.sysname));
        os["release"] = kxVariant(std::string(names.release));
        os["version"] = kxVariant(std::string(names.version));
        os["machine"] = kxVariant(std::string(names.machine));
    }
    report["os"] = kxVariant(os);

    kxVariant::kxVariantMapImpl cpu;
    cpu["logicalcores"] = kxVariant(static_cast<int64_t>(GetIdealThreadCount()));
    std::ifstream cpuInfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuInfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = colon + 1;
                while (start < line.size() && line[start] == ' ') ++start;
                cpu["model"] = kxVariant(line.substr(start));
            }
            break;
        }
    }
    report["cpu"] = kxVariant(cpu);

    kxVariant::kxVariantMapImpl memory;
    memory["totalbytes"] = kxVariant(static_cast<int64_t>(GetRamQuantityInBytes()));
    report["memory"] = kxVariant(memory);

    if (withThirdParty) {
        kxVariant::kxVariantMapImpl versions;
        for (const auto& entry : impl::GetThirdPartyLibVersionInfos()) {
            versions[entry.first] = kxVariant(entry.second);
        }
        report["thirdparty"] = kxVariant(versions);
    }
}

}  // namespace kx
