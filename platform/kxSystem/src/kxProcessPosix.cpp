// Child processes over posix_spawn (or fork) and waitpid.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kxSystem/kxProcess.h"

extern char** environ;

namespace kx {

namespace {

std::mutex gOrphanMutex;      // guards gOrphans
std::vector<pid_t> gOrphans;  // children whose kxProcess is gone and that were not reaped yet

// /proc/<pid>/statm of each child whose memory was read, kept open: a scheduler reads it every
// millisecond, and pread on an open descriptor costs a fraction of the path lookup of an open. The
// descriptor names the process it was opened on, so a reused pid never reads another process; it is
// closed when its kxProcess reaps the child or goes.
std::mutex gStatmMutex;                      // guards gStatmFiles
std::unordered_map<pid_t, int> gStatmFiles;  // child pid -> its open statm

void closeStatm(pid_t pid) {
    std::lock_guard<std::mutex> lock(gStatmMutex);
    const auto file = gStatmFiles.find(pid);
    if (file == gStatmFiles.end()) return;
    ::close(file->second);
    gStatmFiles.erase(file);
}

// The first line of the child's statm into text (NUL-terminated); false when it cannot be read. A
// descriptor that no longer reads (its process was reaped elsewhere and the pid reused) is opened
// again once.
bool readStatm(pid_t pid, char* text, size_t capacity) {
    std::lock_guard<std::mutex> lock(gStatmMutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto file = gStatmFiles.find(pid);
        if (file == gStatmFiles.end()) {
            const int fd = ::open(("/proc/" + std::to_string(pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            file = gStatmFiles.emplace(pid, fd).first;
        }
        ssize_t got = -1;
        do {
            got = ::pread(file->second, text, capacity - 1, 0);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            text[got] = '\0';
            return true;
        }
        ::close(file->second);
        gStatmFiles.erase(file);
    }
    return false;
}

// The text before '=' of an environment entry (the whole entry without one).
std::string variableName(const char* entry) {
    const char* equal = std::strchr(entry, '=');
    return equal != nullptr ? std::string(entry, static_cast<size_t>(equal - entry)) : std::string(entry);
}

// The signals a command-line tool commonly handles or ignores: a child starts with their default
// dispositions.
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT};

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

size_t kxProcess::ReapEndedOrphans() {
    std::lock_guard<std::mutex> lock(gOrphanMutex);
    for (size_t i = 0; i < gOrphans.size();) {
        int status = 0;
        const pid_t done = ::waitpid(gOrphans[i], &status, WNOHANG);
        // ECHILD: someone else collected it; either way it is no zombie of ours any more.
        if (done == gOrphans[i] || (done < 0 && errno == ECHILD)) {
            gOrphans[i] = gOrphans.back();
            gOrphans.pop_back();
        } else {
            ++i;
        }
    }
    return gOrphans.size();
}

kxProcess::~kxProcess() {
    if (!mSelf && mPid > 0) closeStatm(static_cast<pid_t>(mPid));
    if (mSelf || mPid <= 0 || mReaped) {
        ReapEndedOrphans();
        return;
    }
    int status = 0;
    if (::waitpid(static_cast<pid_t>(mPid), &status, WNOHANG) == 0) {
        std::lock_guard<std::mutex> lock(gOrphanMutex);
        gOrphans.push_back(static_cast<pid_t>(mPid));
    }
    ReapEndedOrphans();
}

void kxProcess::setProcessEnvironmentUtf8(const std::list<std::string>& entries, bool inherit) {
    mEnvironment = entries;
    mInheritEnvironment = inherit;
}

bool kxProcess::startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                             bool detached, Priority priority) {
    ReapEndedOrphans();
    mLastError.clear();
    if (mSelf || mPid > 0) {
        mLastError = "a process was started already";
        return false;
    }
    std::vector<std::string> argvText;
    argvText.reserve(arguments.size() + 1);
    argvText.push_back(executable);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(&text[0]);
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    if (mInheritEnvironment) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string name = variableName(*entry);
            bool replaced = false;
            for (const std::string& own : mEnvironment)
                replaced = replaced || variableName(own.c_str()) == name;
            if (!replaced) envText.emplace_back(*entry);
        }
    }
    envText.insert(envText.end(), mEnvironment.begin(), mEnvironment.end());
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(&text[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Sources go through private copies above every target first, so that one dup2 cannot close
    // the source of another; dup2 onto a new number clears close-on-exec there.
    std::vector<int> copies;
    for (const std::pair<int, int>& entry : mChildDescriptors) {
        if (entry.second <= 2) {
            mLastError = "child descriptor " + std::to_string(entry.second) + " is reserved";
            break;
        }
        const int copy = ::fcntl(entry.first, F_DUPFD_CLOEXEC, 256);
        if (copy < 0) {
            mLastError = std::string("Fail to duplicate a descriptor: ") + std::strerror(errno);
            break;
        }
        copies.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, entry.second);
    }
    if (!mLastError.empty()) {
        for (int copy : copies) ::close(copy);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return false;
    }
    // The child starts with no blocked signal and the default dispositions of kDefaultSignals.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int failure =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int copy : copies) ::close(copy);
    if (failure != 0) {
        mLastError = std::strerror(failure);
        mState = NotStarted;
        return false;
    }
    mPid = pid;
    mReaped = false;
    mExitCode = -1;
    mState = Running;
    if (priority < NormalPriority) {
        static const int kNice[] = {19, 15, 10};
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kNice[priority < 0 ? 0 : priority]);
    }
    return true;
}

bool kxProcess::startFunction(const std::function<int()>& body) {
    ReapEndedOrphans();
    mLastError.clear();
    if (mSelf || mPid > 0) {
        mLastError = "a process was started already";
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        mLastError = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A parent that ended before prctl took effect is not waited for.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(255);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int sig : kDefaultSignals) ::sigaction(sig, &fallback, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        int code = 254;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    mPid = pid;
    mReaped = false;
    mExitCode = -1;
    mState = Running;
    return true;
}

kxProcess::State kxProcess::waitForEnd() {
    if (mSelf) return Running;
    if (mPid <= 0 || mReaped) return mState;
    int status = 0;
    pid_t done = -1;
    do {
        done = ::waitpid(static_cast<pid_t>(mPid), &status, 0);
    } while (done < 0 && errno == EINTR);
    return reaped(done >= 0, status);
}

kxProcess::State kxProcess::getState() {
    ReapEndedOrphans();
    if (mSelf) return Running;
    if (mPid <= 0 || mReaped) return mState;
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(mPid), &status, WNOHANG);
    if (done == 0) return mState = Running;
    return reaped(done > 0, status);
}

kxProcess::State kxProcess::reaped(bool collected, int status) {
    mReaped = true;
    closeStatm(static_cast<pid_t>(mPid));
    if (!collected) {
        mExitCode = -1;
        return mState = Crashed;
    }
    mExitCode = exitCodeOf(status);
    return mState = WIFEXITED(status) ? Finished : Crashed;
}

bool kxProcess::killProcess() {
    if (mSelf || mPid <= 0 || mReaped) return false;
    return ::kill(static_cast<pid_t>(mPid), SIGKILL) == 0;
}

bool kxProcess::setWorkingSetMaxSize(uint64_t bytes) {
    if (!mSelf && (mPid <= 0 || mReaped)) {
        mLastError = "no running process";
        return false;
    }
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::prlimit(mSelf ? 0 : static_cast<pid_t>(mPid), RLIMIT_AS, &limit, nullptr) != 0) {
        mLastError = std::strerror(errno);
        return false;
    }
    return true;
}

uint64_t kxProcess::getWorkingSetMaxSize() const {
    if (!mSelf && (mPid <= 0 || mReaped)) return 0;
    rlimit limit{};
    if (::prlimit(mSelf ? 0 : static_cast<pid_t>(mPid), RLIMIT_AS, nullptr, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<uint64_t>(limit.rlim_cur);
}

bool kxProcess::ReadChildResidentBytes(int64_t pid, int64_t& bytes) {
    bytes = 0;
    char text[128];
    if (pid <= 0 || !readStatm(static_cast<pid_t>(pid), text, sizeof text)) return false;
    // "size resident shared ...", in pages.
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    if (end == text) return false;
    const char* field = end;
    const uint64_t resident = std::strtoull(field, &end, 10);
    if (end == field) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    bytes = static_cast<int64_t>(resident) * (page > 0 ? page : 4096);
    return true;
}

}  // namespace kx
