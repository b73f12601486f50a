// Framing helpers and a SIGPIPE-free write over POSIX descriptors.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kxChannel.h"

namespace kx {
namespace channel {

// Shifts take the bytes out by value, so the layout is little-endian on any host. Type 2 with
// length 300 becomes 02 00 00 00 2c 01 00 00 00 00 00 00.
void appendHeader(std::string& out, uint32_t type, uint64_t length) {
    char bytes[kHeaderBytes];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((type >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    out.append(bytes, kHeaderBytes);
}

void readHeader(const char* bytes, uint32_t& type, uint64_t& length) {
    type = 0;
    length = 0;
    // The cast to unsigned char matters where char is signed: byte 0xc8 would otherwise widen to
    // 0xffffffc8 and spoil the bytes or-ed in beside it.
    for (int i = 0; i < 4; ++i) type |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    for (int i = 0; i < 8; ++i) length |= uint64_t(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
}

std::string communicationId(size_t slot, int readFd, int writeFd) {
    return "kxsched-" + std::to_string(slot) + "-" + std::to_string(readFd) + "-" + std::to_string(writeFd);
}

namespace {

// A decimal number of at most 9 digits starting at text[pos], ended by end or '-'.
bool readNumber(const std::string& text, size_t& pos, long& value) {
    const size_t start = pos;
    value = 0;
    // Nine digits keep the value below 1000000000, which fits an int. A tenth digit stays at pos
    // and makes the check below fail.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start && (pos == text.size() || text[pos] == '-');
}

}  // namespace

bool parseCommunicationId(const std::string& text, int& readFd, int& writeFd) {
    static const std::string prefix = "kxsched-";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    size_t pos = prefix.size();
    long slot = 0, in = 0, out = 0;
    if (!readNumber(text, pos, slot) || pos == text.size()) return false;
    ++pos;
    if (!readNumber(text, pos, in) || pos == text.size()) return false;
    ++pos;
    if (!readNumber(text, pos, out) || pos != text.size()) return false;
    // Descriptors 0 to 2 are the standard streams. "kxsched-0-3-4" gives 3 and 4, "kxsched-0-3-3"
    // is refused; the outputs are written only on success.
    if (in <= 2 || out <= 2 || in == out) return false;
    readFd = static_cast<int>(in);
    writeFd = static_cast<int>(out);
    return true;
}

long writeNoSigpipe(int fd, const char* data, size_t size) {
    // SIGPIPE is blocked around the write and a pending one consumed, so that a reader gone away
    // shows as EPIPE instead of ending the process.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE already pending is the caller's. Standard signals do not queue, so consuming one
    // after the write would take that one away.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        // A zero time-out makes this a poll: it takes the signal if it is there and never blocks.
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls since the write may change errno, which callers read to tell a retry from a
    // failure.
    errno = error;
    return static_cast<long>(written);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const long written = writeNoSigpipe(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // The descriptor is non-blocking and full. The result of poll is not needed, since
                // the next write shows what happened.
                pollfd wait{fd, POLLOUT, 0};
                ::poll(&wait, 1, 100);
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace channel
}  // namespace kx
