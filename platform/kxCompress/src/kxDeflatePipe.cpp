#include "kxCompress/kxDeflatePipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "kxZlibDevices.h"

namespace kx {
namespace compress {

namespace {

struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
};

// Passes the compressor's output on to a sink; a failed sink is recorded and given nothing more, and
// the compressor is told every byte was taken so that it runs to its end.
class SinkRelay : public kxIoDevice {
public:
    explicit SinkRelay(kxIoDevice* sink) : kxIoDevice(Write), mSink(sink) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override {
        if (mSink != nullptr && !mSinkFailed) {
            if (mSink->writeBytes(data, size) == size) {
                mTaken += size;
            } else {
                mSinkFailed = true;
            }
        }
        return size;
    }
    bool atEnd() const override { return true; }
    bool sinkFailed() const { return mSinkFailed; }
    uint64_t taken() const { return mTaken; }

private:
    kxIoDevice* mSink;         // borrowed, may be null
    bool mSinkFailed = false;  // the sink took fewer bytes than given once
    uint64_t mTaken = 0;       // bytes the sink took
};

}  // namespace

struct kxDeflatePipe::Shared {
    // The compressor's target: its output, kept for finish.
    class Queue : public kxIoDevice {
    public:
        explicit Queue(Shared& shared) : kxIoDevice(Write), mShared(shared) {}
        size_t readBytes(char*, size_t) override { return 0; }
        size_t writeBytes(const char* data, size_t size) override {
            {
                std::lock_guard<std::mutex> held(mShared.lock);
                mShared.output.append(data, size);
            }
            mShared.outputReady.notify_one();
            return size;
        }
        bool atEnd() const override { return true; }

    private:
        Shared& mShared;
    };

    Shared(ZlibFormat format, int level, size_t outputStep)
        : queue(*this), compressor(format, level, outputStep) {}

    std::mutex lock;
    std::condition_variable inputReady;   // a block, the end of the input or the stop
    std::condition_variable outputReady;  // compressed bytes or the end of the compression
    std::deque<Block> blocks;             // handed on, not yet compressed
    bool inputEnded = false;              // finish handed the last block on
    bool stopped = false;                 // abandon: drop everything
    std::string output;                   // compressed bytes finish has not taken yet
    bool compressed = false;              // the thread is done (output then holds its last bytes)
    bool failed = false;                  // the compressor failed; error says why
    std::string error;
    std::exception_ptr thrown;  // raised on the thread, raised again by finish
    Queue queue;
    // Begun by the writer before the thread starts (begun tells how that went), then used by the
    // thread alone until it is joined.
    impl::kxZlibCompressor compressor;
    bool begun = false;
    std::thread thread;

    // The compressing thread: the blocks in order, then the end of the stream.
    void compress() {
        bool ok = begun;
        bool dropped = false;  // abandoned: the stream is not ended
        std::string text;
        std::exception_ptr raised;
        try {
            for (;;) {
                Block block;
                {
                    std::unique_lock<std::mutex> held(lock);
                    inputReady.wait(held, [this] { return stopped || inputEnded || !blocks.empty(); });
                    dropped = stopped;
                    if (stopped || blocks.empty()) break;
                    block = std::move(blocks.front());
                    blocks.pop_front();
                }
                // After a failure the rest of the input is only dropped.
                ok = ok && compressor.writeBytes(block.bytes.get(), block.size) == block.size;
            }
            if (!dropped && compressor.isDelegating()) ok = compressor.endDelegation() && ok;
            if (!ok) text = compressor.getDeviceErrorMsg();
        } catch (...) {
            raised = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> held(lock);
            compressed = true;
            failed = !ok;
            error = std::move(text);
            thrown = raised;
        }
        outputReady.notify_one();
    }
};

kxDeflatePipe::kxDeflatePipe(ZlibFormat format, int level, size_t outputStep, size_t blockBytes)
    : kxIoDevice(Write),
      mFormat(format),
      mLevel(level),
      mOutputStep(outputStep),
      mBlockBytes(std::max<size_t>(blockBytes, 1)) {}

kxDeflatePipe::~kxDeflatePipe() { abandon(); }

size_t kxDeflatePipe::readBytes(char*, size_t) {
    setDeviceError("readBytes is not supported");
    return 0;
}

size_t kxDeflatePipe::writeBytes(const char* data, size_t size) {
    if (mClosed) {
        setDeviceError("Fail to compress: the input has ended");
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        // A full block is handed on only once more bytes come, so that one block stays on this thread.
        if (mBlock && mBlockFill == mBlockBytes) handOn();
        if (!mBlock) {
            mBlock.reset(new char[mBlockBytes]);
            mBlockFill = 0;
        }
        const size_t n = std::min(mBlockBytes - mBlockFill, size - done);
        std::memcpy(mBlock.get() + mBlockFill, data + done, n);
        mBlockFill += n;
        done += n;
    }
    mInputBytes += size;
    return size;
}

void kxDeflatePipe::handOn() {
    if (!mShared) {
        // The compressor is set up here: on the new thread, the set-up alone took tens of
        // milliseconds before the first block. A Zlib stream is deflated raw, its Adler-32 taken here.
        mShared =
            std::make_unique<Shared>(wrapsHere() ? ZlibFormat::RawDeflate : mFormat, mLevel, mOutputStep);
        Shared* shared = mShared.get();
        shared->begun = shared->compressor.beginDelegation(&shared->queue, kxIoDevice::Write);
        shared->thread = std::thread([shared] { shared->compress(); });
    }
    if (wrapsHere()) mAdler = impl::adler32Update(mAdler, mBlock.get(), mBlockFill);
    {
        std::lock_guard<std::mutex> held(mShared->lock);
        mShared->blocks.push_back(Block{std::move(mBlock), mBlockFill});
    }
    mShared->inputReady.notify_one();
    mBlockFill = 0;
}

kxDeflatePipe::Outcome kxDeflatePipe::finish(kxIoDevice* sink, std::string& error) {
    if (mClosed) {
        error = "Fail to compress: the input has ended";
        return Outcome::CompressionFailed;
    }
    mClosed = true;
    if (!mShared) {
        SinkRelay relay(sink);
        impl::kxZlibCompressor compressor(mFormat, mLevel, mOutputStep);
        bool ok = compressor.beginDelegation(&relay, kxIoDevice::Write);
        ok = ok && compressor.writeBytes(mBlock.get(), mBlockFill) == mBlockFill;
        if (compressor.isDelegating()) ok = compressor.endDelegation() && ok;
        mBlock.reset();
        mBlockFill = 0;
        mOutputBytes = relay.taken();
        if (!ok) {
            error = compressor.getDeviceErrorMsg();
            return Outcome::CompressionFailed;
        }
        return relay.sinkFailed() ? Outcome::SinkFailed : Outcome::Done;
    }
    if (mBlockFill > 0) handOn();
    mBlock.reset();
    Shared& shared = *mShared;
    {
        std::lock_guard<std::mutex> held(shared.lock);
        shared.inputEnded = true;
    }
    shared.inputReady.notify_one();
    SinkRelay relay(sink);
    if (wrapsHere()) {
        unsigned char header[2];
        impl::zlibStreamHeader(mLevel, header);
        relay.writeBytes(reinterpret_cast<const char*>(header), sizeof header);
    }
    std::string taken;
    for (bool last = false; !last;) {
        {
            std::unique_lock<std::mutex> held(shared.lock);
            shared.outputReady.wait(held, [&shared] { return shared.compressed || !shared.output.empty(); });
            taken.swap(shared.output);
            last = shared.compressed;
        }
        relay.writeBytes(taken.data(), taken.size());
        taken.clear();
    }
    shared.thread.join();
    const std::exception_ptr thrown = shared.thrown;
    const bool failed = shared.failed;
    if (failed) error = shared.error;
    mShared.reset();
    if (wrapsHere() && !failed && !thrown) {
        const char trailer[4] = {char(mAdler >> 24), char(mAdler >> 16), char(mAdler >> 8), char(mAdler)};
        relay.writeBytes(trailer, sizeof trailer);
    }
    mOutputBytes = relay.taken();
    if (thrown) std::rethrow_exception(thrown);
    if (failed) return Outcome::CompressionFailed;
    return relay.sinkFailed() ? Outcome::SinkFailed : Outcome::Done;
}

void kxDeflatePipe::abandon() {
    mClosed = true;
    mBlock.reset();
    mBlockFill = 0;
    if (!mShared) return;
    {
        std::lock_guard<std::mutex> held(mShared->lock);
        mShared->stopped = true;
    }
    mShared->inputReady.notify_one();
    mShared->thread.join();
    mShared.reset();
}

}  // namespace compress
}  // namespace kx
