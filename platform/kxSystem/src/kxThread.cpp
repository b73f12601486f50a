#include "kxSystem/kxThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kx {

const std::string& kxThread::CurrentThreadId() {
    // Computed once per thread: the kernel id never changes for a running thread.
    thread_local const std::string sId = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    return sId;
}

}  // namespace kx
