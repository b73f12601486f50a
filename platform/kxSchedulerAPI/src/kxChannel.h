#pragma once
// Framing between a scheduler and its workers: each message is a 12-byte header (u32 type, u64 body
// length, little-endian) followed by the body. A worker's communication identifier names its two
// descriptors: "kxsched-<slot>-<read fd>-<write fd>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {
namespace channel {

enum MessageType : uint32_t {
    Hello = 1,   // worker -> parent, empty: the worker is ready
    Job = 2,     // parent -> worker: one job payload
    Result = 3,  // worker -> parent: the job's result payload
    Finish = 4,  // parent -> worker, empty: no more jobs
};

constexpr size_t kHeaderBytes = 12;
// Descriptor numbers of the worker's ends in the worker process.
constexpr int kWorkerReadFd = 3;
constexpr int kWorkerWriteFd = 4;

void appendHeader(std::string& out, uint32_t type, uint64_t length);
// Reads a header from 12 bytes.
void readHeader(const char* bytes, uint32_t& type, uint64_t& length);

std::string communicationId(size_t slot, int readFd, int writeFd);
// False unless text has the form of communicationId with two descriptors.
bool parseCommunicationId(const std::string& text, int& readFd, int& writeFd);

// write(2) that never raises SIGPIPE in the calling thread; returns what write returns (errno kept).
long writeNoSigpipe(int fd, const char* data, size_t size);
// Whole-buffer blocking write; false on the first failure.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace channel
}  // namespace kx
