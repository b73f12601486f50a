// Stands in for libFuzzer where the targets are built without it (the CTest runs of the normal and
// the sanitizer trees): LLVMFuzzerInitialize first when the target defines it, then every file
// given, and every file of every folder given, goes through LLVMFuzzerTestOneInput, then random
// mutations of them until -max_total_time=<seconds> has passed.
// The mutations come from a fixed random seed, so that a CTest run is repeatable; -seed=<n> takes
// another one. An input that crashes the target, that a sanitizer reports or that runs longer than
// -timeout=<seconds> (default 25) is written to crash-<target name> in the current folder, and the
// file's path is printed.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Called first when a target defines it, as libFuzzer does.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Input = std::vector<uint8_t>;

constexpr size_t kMaxLength = size_t(1) << 20;

Input readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const Input* gCurrent = nullptr;        // the input being run
char gCrashPath[4096] = "crash-input";  // where a crashing input goes
volatile sig_atomic_t gWritten = 0;     // the input being run has been written
struct sigaction gPrevious[NSIG] = {};  // what handled each signal before onCrash

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Async-signal-safe: writes the input being run to gCrashPath once, and says where.
void writeCurrent(const char* what) {
    if (gCurrent == nullptr || gWritten) return;
    gWritten = 1;
    const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        say("==fuzz== could not write the input to ");
        say(gCrashPath);
        say("\n");
        return;
    }
    if (!gCurrent->empty()) (void)!::write(fd, gCurrent->data(), gCurrent->size());
    ::close(fd);
    say("==fuzz== ");
    say(what);
    say(", input written to ");
    say(gCrashPath);
    say("\n");
}

void onSanitizerDeath() { writeCurrent("sanitizer report"); }

// Every sanitizer runtime loaded (gcc's AddressSanitizer and UndefinedBehaviorSanitizer are two
// libraries, each with its own copy of the hook) calls onSanitizerDeath before it ends the process.
int hookSanitizerDeath(dl_phdr_info* info, size_t, void* seen) {
    using Setter = void (*)(void (*)());
    void* handle = ::dlopen(info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return 0;
    const auto set = reinterpret_cast<Setter>(::dlsym(handle, "__sanitizer_set_death_callback"));
    auto& hooked = *static_cast<std::vector<Setter>*>(seen);
    if (set != nullptr && std::find(hooked.begin(), hooked.end(), set) == hooked.end()) {
        set(onSanitizerDeath);
        hooked.push_back(set);
    }
    ::dlclose(handle);
    return 0;
}

// Writes the input being run, then hands the signal to whoever handled it before (a sanitizer's
// report, or the default end of the process): a fault raised by an instruction comes back when the
// handler returns, a sent one is sent again.
void onCrash(int signal, siginfo_t* info, void*) {
    writeCurrent(signal == SIGALRM ? "timeout" : "crash");
    if (signal == SIGALRM) {
        say("==fuzz== the input ran longer than -timeout\n");
        ::_exit(77);
    }
    ::sigaction(signal, &gPrevious[signal], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

void installHandlers() {
    for (int signal : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE, SIGTRAP, SIGALRM}) {
        struct sigaction action = {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &gPrevious[signal]);
    }
    std::vector<void (*)(void (*)())> hooked;
    ::dl_iterate_phdr(hookSanitizerDeath, &hooked);
}

unsigned gTimeout = 25;  // seconds one input may run, 0 for no limit

void run(const Input& input) {
    gCurrent = &input;
    if (gTimeout > 0) ::alarm(gTimeout);
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    if (gTimeout > 0) ::alarm(0);
    gCurrent = nullptr;
}

// One to four edits of a copy of base; other is spliced in now and then.
Input mutate(const Input& base, const Input& other, std::mt19937_64& random) {
    static const uint8_t kInteresting[] = {0,   1,   0x7F, 0x80, 0xFF, '{', '}', '[', ']', '"', '\\',
                                           ':', ',', '\n', '<',  '>',  '&', ';', '0', '9', 'e'};
    Input out = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const size_t size = out.size();
        const size_t at = size > 0 ? random() % size : 0;
        switch (random() % 7) {
            case 0:
                if (size > 0) out[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                if (size > 0) out[at] = kInteresting[random() % sizeof kInteresting];
                break;
            case 2:  // delete a range
                if (size > 0) out.erase(out.begin() + at, out.begin() + at + 1 + random() % (size - at));
                break;
            case 3: {  // repeat a range
                if (size == 0) break;
                const size_t length = 1 + random() % std::min<size_t>(size - at, 64);
                const Input piece(out.begin() + at, out.begin() + at + length);
                const size_t times = 1 + random() % 8;
                for (size_t i = 0; i < times && out.size() + piece.size() <= kMaxLength; ++i) {
                    out.insert(out.begin() + at, piece.begin(), piece.end());
                }
                break;
            }
            case 4: {  // insert random bytes
                const size_t length = 1 + random() % 8;
                for (size_t i = 0; i < length; ++i)
                    out.insert(out.begin() + at, static_cast<uint8_t>(random()));
                break;
            }
            case 5:  // splice: the head of this one, the tail of the other
                if (!other.empty()) {
                    const size_t from = random() % other.size();
                    out.resize(at);
                    out.insert(out.end(), other.begin() + from, other.end());
                }
                break;
            default:
                out.resize(at);
                break;
        }
        if (out.size() > kMaxLength) out.resize(kMaxLength);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path crashPath =
        std::filesystem::current_path() /
        ("crash-" + std::filesystem::path(argc > 0 ? argv[0] : "input").filename().string());
    std::snprintf(gCrashPath, sizeof gCrashPath, "%s", crashPath.c_str());
    installHandlers();
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 2;
    uint64_t seed = 1;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) {
            seconds = std::atof(arg.c_str() + 16);
        } else if (arg.rfind("-timeout=", 0) == 0) {
            gTimeout = static_cast<unsigned>(std::strtoul(arg.c_str() + 9, nullptr, 10));
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) inputs.push_back(readFile(entry.path()));
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            inputs.push_back(readFile(arg));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::printf("seed %llu, %zu inputs, %.1f s\n", static_cast<unsigned long long>(seed), inputs.size(),
                seconds);
    std::fflush(stdout);
    run(Input());
    for (const Input& input : inputs) run(input);
    if (inputs.empty()) inputs.emplace_back();
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 16; ++i, ++runs) {
            run(mutate(inputs[random() % inputs.size()], inputs[random() % inputs.size()], random));
        }
    }
    std::printf("%llu mutated runs\n", static_cast<unsigned long long>(runs));
    return 0;
}
