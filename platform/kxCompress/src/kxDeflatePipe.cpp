#include "kxCompress/kxDeflatePipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// The end of a threaded stream: the big-endian Adler-32 when the pipe wraps the stream and the
// compression went through, the bytes the sink took, then the outcome (a thread's exception raised
// again).
kxDeflatePipe::Outcome endStream(SinkRelay& relay, bool wrapped, uint32_t adler, bool failed,
                                 const std::exception_ptr& thrown, uint64_t& outputBytes) {
    if (wrapped && !failed && !thrown) {
        const char trailer[4] = {char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)};
        relay.writeBytes(trailer, sizeof trailer);
    }
    outputBytes = relay.taken();
    if (thrown) std::rethrow_exception(thrown);
    if (failed) return kxDeflatePipe::Outcome::CompressionFailed;
    return relay.sinkFailed() ? kxDeflatePipe::Outcome::SinkFailed : kxDeflatePipe::Outcome::Done;
}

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

// The blocked stream's compressing threads and the pieces they make.
struct kxDeflatePipe::Blocked {
    struct Job {
        size_t index = 0;        // of the block in the input
        std::string dictionary;  // the input's last bytes before the block, at most the window
        Block block;
        bool last = false;    // the final block
        bool summed = false;  // adler is the block's Adler-32 already
        uint32_t adler = 1;
    };
    struct Piece {
        std::string bytes;   // raw deflate of the block
        uint32_t adler = 1;  // Adler-32 of the block
        uint64_t plain = 0;  // plain bytes of the block
        bool done = false;   // bytes, adler and plain are set
    };

    Blocked(int zlibLevel, int threads)
        : level(zlibLevel), threadLimit(size_t(threads)), inFlightLimit(4 * size_t(threads) + 1) {
        started.reserve(threadLimit);
    }

    const int level;
    const size_t threadLimit;    // compressing threads at most
    const size_t inFlightLimit;  // blocks handed on and not yet compressed at most
    std::mutex lock;
    std::condition_variable workReady;  // a job, the end of the input, the stop or a failure
    std::condition_variable progress;   // a piece done, a failure or a thread ended
    std::deque<Job> jobs;               // handed on, not yet taken
    std::deque<Piece> pieces;           // one per block handed on, in input order
    size_t inFlight = 0;                // blocks handed on and not yet compressed
    size_t running = 0;                 // threads started and not ended
    bool inputEnded = false;            // the final block was handed on
    bool stopped = false;               // abandon: drop everything
    bool failed = false;                // a compression failed or threw; the rest is dropped
    std::string error;                  // the first failure's text
    std::exception_ptr thrown;          // the first exception of a thread
    std::vector<std::thread> started;   // writer thread only

    // A compressing thread: jobs in the order handed on until the input ends, a stop or a failure.
    void compress() {
        std::exception_ptr raised;
        try {
            impl::kxRawBlockDeflater deflater(level);
            std::string out, text;
            for (;;) {
                Job job;
                {
                    std::unique_lock<std::mutex> held(lock);
                    workReady.wait(held, [this] { return stopped || failed || inputEnded || !jobs.empty(); });
                    if (stopped || failed || jobs.empty()) break;
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                const char* bytes = job.block.bytes.get();
                const bool ok = deflater.deflatePiece(job.dictionary.data(), job.dictionary.size(), bytes,
                                                      job.block.size, job.last, out, text);
                const uint32_t adler =
                    job.summed || !ok ? job.adler : impl::adler32Update(1, bytes, job.block.size);
                job.block.bytes.reset();
                {
                    std::lock_guard<std::mutex> held(lock);
                    --inFlight;
                    if (ok) {
                        Piece& piece = pieces[job.index];
                        piece.bytes = std::move(out);
                        piece.adler = adler;
                        piece.plain = job.block.size;
                        piece.done = true;
                    } else if (!failed) {
                        failed = true;
                        error = text;
                    }
                }
                progress.notify_all();
                if (!ok) break;
                out = std::string();
            }
        } catch (...) {
            raised = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> held(lock);
            if (raised && !failed) {
                failed = true;
                thrown = raised;
            }
            --running;
        }
        progress.notify_all();
        workReady.notify_all();
    }

    // Waits for every thread to end and joins them. Writer thread.
    void joinAll() {
        {
            std::unique_lock<std::mutex> held(lock);
            progress.wait(held, [this] { return running == 0; });
        }
        for (std::thread& thread : started) thread.join();
        started.clear();
    }
};

kxDeflatePipe::kxDeflatePipe(ZlibFormat format, int level, size_t outputStep, size_t blockBytes,
                             int blockedThreads)
    : kxIoDevice(Write),
      mFormat(format),
      mLevel(level),
      mOutputStep(outputStep),
      mBlockBytes(std::max<size_t>(blockBytes, 1)),
      mBlockedThreads(std::clamp(blockedThreads, 0, kMaxBlockedThreads)) {}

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

void kxDeflatePipe::handOnBlocked(bool last) {
    if (!mBlocked) mBlocked = std::make_unique<Blocked>(mLevel, mBlockedThreads);
    Blocked& shared = *mBlocked;
    Blocked::Job job;
    job.dictionary.swap(mTail);
    if (!last) {
        const size_t kept = std::min<size_t>(mBlockFill, size_t(1) << 15);
        mTail.assign(mBlock.get() + mBlockFill - kept, kept);
    }
    // With one compressing thread, the writer, which is the faster, takes the sum.
    if (shared.threadLimit == 1) {
        job.adler = impl::adler32Update(1, mBlock.get(), mBlockFill);
        job.summed = true;
    }
    job.block = Block{std::move(mBlock), mBlockFill};
    job.last = last;
    mBlockFill = 0;
    bool start = false;
    {
        std::unique_lock<std::mutex> held(shared.lock);
        shared.progress.wait(held,
                             [&shared] { return shared.failed || shared.inFlight < shared.inFlightLimit; });
        // After a failure the rest of the input is only dropped.
        if (shared.failed) return;
        job.index = shared.pieces.size();
        shared.pieces.emplace_back();
        shared.jobs.push_back(std::move(job));
        ++shared.inFlight;
        start = shared.started.size() < shared.threadLimit;
        if (start) ++shared.running;
    }
    shared.workReady.notify_one();
    if (start) {
        Blocked* const target = &shared;
        try {
            shared.started.emplace_back([target] { target->compress(); });
        } catch (const std::exception& e) {
            // Without its thread the block may never be compressed: the stream fails.
            {
                std::lock_guard<std::mutex> held(shared.lock);
                --shared.running;
                if (!shared.failed) {
                    shared.failed = true;
                    shared.error = std::string("Fail to compress: ") + e.what();
                }
            }
            shared.progress.notify_all();
            shared.workReady.notify_all();
        }
    }
}

void kxDeflatePipe::handOn() {
    if (blocked()) {
        handOnBlocked(false);
        return;
    }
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
    if (mBlocked) return finishBlocked(sink, error);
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
    return endStream(relay, wrapsHere(), mAdler, failed, thrown, mOutputBytes);
}

kxDeflatePipe::Outcome kxDeflatePipe::finishBlocked(kxIoDevice* sink, std::string& error) {
    // A blocked pipe holds the final block's bytes: a full block is handed on only when more come.
    handOnBlocked(true);
    mBlock.reset();
    mTail.clear();
    Blocked& shared = *mBlocked;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> held(shared.lock);
        shared.inputEnded = true;
        count = shared.pieces.size();
    }
    shared.workReady.notify_all();
    SinkRelay relay(sink);
    unsigned char header[2];
    impl::zlibStreamHeader(mLevel, header);
    relay.writeBytes(reinterpret_cast<const char*>(header), sizeof header);
    uint32_t adler = 1;
    bool failed = false;
    std::string piece;
    for (size_t i = 0; i < count && !failed; ++i) {
        uint32_t pieceAdler = 1;
        uint64_t plain = 0;
        {
            std::unique_lock<std::mutex> held(shared.lock);
            shared.progress.wait(held, [&shared, i] { return shared.failed || shared.pieces[i].done; });
            failed = shared.failed;
            if (failed) break;
            piece = std::move(shared.pieces[i].bytes);
            pieceAdler = shared.pieces[i].adler;
            plain = shared.pieces[i].plain;
        }
        relay.writeBytes(piece.data(), piece.size());
        adler = impl::adler32Join(adler, pieceAdler, plain);
    }
    shared.joinAll();
    const std::exception_ptr thrown = shared.thrown;
    failed = shared.failed;
    if (failed) error = shared.error;
    mBlocked.reset();
    return endStream(relay, true, adler, failed, thrown, mOutputBytes);
}

void kxDeflatePipe::abandon() {
    mClosed = true;
    mBlock.reset();
    mBlockFill = 0;
    mTail.clear();
    if (mBlocked) {
        {
            std::lock_guard<std::mutex> held(mBlocked->lock);
            mBlocked->stopped = true;
        }
        mBlocked->workReady.notify_all();
        mBlocked->joinAll();
        mBlocked.reset();
    }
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
