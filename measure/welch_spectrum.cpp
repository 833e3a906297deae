/*
 * Cuts a window of samples into overlapping segments, tapers and transforms each, and sums the
 * squared magnitudes bin by bin. The calling thread does all the reading of the channel, in
 * batches of whole segments, and either transforms them itself or hands them to a pool. With a
 * pool, two rounds of batches alternate: one is transformed while the other is filled. Each batch
 * gathers its own sums, and the calling thread adds those in batch order, so the rounding, and
 * with it the result, does not depend on the number of workers.
 */
#include "measure/welch_spectrum.h"

#include <algorithm>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <kissfft/kissfft.hh>

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

namespace {

using Complex = std::complex<double>;

// One segment's squared magnitudes added into sums, with the scratch it needs.
class SegmentTransform {
public:
    // An even segment goes through the real transform, which needs a complex one of only half the
    // length and no complex input; an odd segment takes a full complex transform.
    explicit SegmentTransform(const WelchPlan& plan)
        : plan_(plan),
          even_(plan.segment % 2 == 0),
          fft_(static_cast<std::size_t>(even_ ? plan.segment / 2 : plan.segment), false),
          real_(static_cast<std::size_t>(plan.segment)),
          complexIn_(even_ ? 0 : static_cast<std::size_t>(plan.segment)),
          out_(static_cast<std::size_t>(even_ ? plan.segment / 2 : plan.segment)) {}

    void add(const uint8_t* codes, double* sums) {
        const auto n = static_cast<std::size_t>(plan_.segment);
        double mean = 0;
        if (plan_.detrend) {
            int64_t total = 0;
            for (std::size_t i = 0; i < n; ++i) total += codes[i];
            // Relative to origin, which shift adds back: with codes averaging 128 and an origin of
            // 100 the mean is 28 and the shift 128. Without detrending the shift is origin alone.
            // The total is an integer, so it carries no rounding.
            mean = static_cast<double>(total) / static_cast<double>(n) - static_cast<double>(plan_.origin);
        }
        const double* w = plan_.taper->weights.data();
        const double shift = static_cast<double>(plan_.origin) + mean;
        for (std::size_t i = 0; i < n; ++i) real_[i] = (static_cast<double>(codes[i]) - shift) * w[i];
        const std::size_t half = n / 2;
        // transform_real packs two real values into out_[0]: DC in the real part, the Nyquist bin
        // in the imaginary part. A segment of 8 gives 4 outputs for the 5 bins 0 to 4.
        if (even_) {
            fft_.transform_real(real_.data(), out_.data());
            sums[0] += out_[0].real() * out_[0].real();
            sums[half] += out_[0].imag() * out_[0].imag();
            for (std::size_t k = 1; k < half; ++k) sums[k] += std::norm(out_[k]);
        } else {
            // An odd segment has no Nyquist bin: 5 samples give bins 0 to 2, and the rest of the
            // output mirrors them.
            for (std::size_t i = 0; i < n; ++i) complexIn_[i] = Complex(real_[i], 0.0);
            fft_.transform(complexIn_.data(), out_.data());
            for (std::size_t k = 0; k <= half; ++k) sums[k] += std::norm(out_[k]);
        }
    }

private:
    const WelchPlan& plan_;
    // Declared before the transform and the buffers because their sizes are initialised from it.
    bool even_;
    kissfft<double> fft_;
    std::vector<double> real_;
    std::vector<Complex> complexIn_;
    std::vector<Complex> out_;
};

// The samples of a run of whole segments and the sum of their periodograms.
struct Batch {
    // Batches are reused from round to round, so their buffers keep their capacity.
    int64_t firstSegment = 0, segments = 0;
    std::vector<uint8_t> codes;
    std::vector<double> sums;
};

// Segments per batch: about a mebisample, never less than one segment; a
// function of the plan alone, so the order of the additions is too.
int64_t segmentsPerBatch(const WelchPlan& plan) { return std::max<int64_t>(1, (int64_t{1} << 20) / plan.step); }

class BatchReader {
public:
    BatchReader(const WfmLoaderApi& api, WfmChannel* channel, const Window& window, const WelchPlan& plan)
        : api_(api), channel_(channel), window_(window), plan_(plan), perBatch_(segmentsPerBatch(plan)) {}

    // Rounded up, as the last batch may hold fewer segments.
    int64_t batchCount() const { return (plan_.segments + perBatch_ - 1) / perBatch_; }

    // Reads batch number index into batch; false when the channel ends early.
    bool read(int64_t index, Batch& batch) const {
        batch.firstSegment = index * perBatch_;
        batch.segments = std::min(perBatch_, plan_.segments - batch.firstSegment);
        // Three segments of 4 samples with step 2 take (3 - 1) * 2 + 4 = 8 samples. The next batch
        // starts at sample 6, so the overlap between batches is read twice and each batch can be
        // transformed alone.
        const int64_t samples = (batch.segments - 1) * plan_.step + plan_.segment;
        batch.codes.resize(static_cast<std::size_t>(samples));
        const int64_t at = window_.first + batch.firstSegment * plan_.step;
        return api_.chSeek(channel_, static_cast<int32_t>(at), WFM_SEEK_FIRST) == 0 &&
               api_.chRead(channel_, static_cast<int32_t>(samples), batch.codes.data()) == samples;
    }

private:
    const WfmLoaderApi& api_;
    WfmChannel* channel_;
    Window window_;
    const WelchPlan& plan_;
    int64_t perBatch_;
};

void transformBatch(const WelchPlan& plan, SegmentTransform& transform, Batch& batch) {
    // Clears what an earlier round left in the batch.
    batch.sums.assign(static_cast<std::size_t>(plan.segment / 2 + 1), 0.0);
    for (int64_t s = 0; s < batch.segments; ++s) transform.add(batch.codes.data() + s * plan.step, batch.sums.data());
}

void addInto(std::vector<double>& total, const Batch& batch) {
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += batch.sums[k];
}

// Worker i transforms batch i of each round the caller starts.
class TransformPool {
public:
    // All transforms exist before the first thread starts, so a worker can index them without the
    // lock. The threads start in the body, when the mutex and the conditions declared after them
    // are initialised.
    TransformPool(const WelchPlan& plan, int workers) : plan_(plan) {
        transforms_.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) transforms_.emplace_back(plan);
        threads_.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
    }
    ~TransformPool() {
        {
            // Set under the lock, so a worker about to sleep cannot miss it. A worker busy with a
            // batch finishes it first.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    TransformPool(const TransformPool&) = delete;
    TransformPool& operator=(const TransformPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

    // count must not exceed size(), since only workers below count lower pending_ and wait() would
    // otherwise never end. The round before must have been waited for.
    void start(std::vector<Batch>& round, int count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            round_ = &round;
            count_ = count;
            pending_ = count;
            ++generation_;
        }
        wake_.notify_all();
    }

    // false when a worker ran out of memory.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        // failed_ is not reset, so one failure holds for the pool's life.
        return !failed_;
    }

private:
    // Each round raises generation_, and seen keeps a worker from running a round twice or acting
    // on a spurious wake. A worker without a batch may sleep through a round, as nobody counts on
    // it.
    void work(int index) {
        uint64_t seen = 0;
        for (;;) {
            std::vector<Batch>* round = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                if (index >= count_) continue;
                round = round_;
            }
            bool ok = true;
            // An exception leaving a thread would end the process, and pending_ must drop even
            // after a failure or wait() would block.
            try {
                transformBatch(plan_, transforms_[static_cast<std::size_t>(index)],
                               (*round)[static_cast<std::size_t>(index)]);
            } catch (...) {
                ok = false;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ok) failed_ = true;
            if (--pending_ == 0) done_.notify_one();
        }
    }

    const WelchPlan& plan_;
    std::vector<SegmentTransform> transforms_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // The members from here on are guarded by mutex_. The batches are not: worker i has batch i to
    // itself from start() until it lowers pending_.
    std::vector<Batch>* round_ = nullptr;
    int count_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false, failed_ = false;
};

}  // namespace

int32_t sumPeriodograms(const WfmLoaderApi& api, WfmChannel* channel, const Window& window, const WelchPlan& plan,
                        int workers, std::vector<double>& sums) {
    sums.assign(static_cast<std::size_t>(plan.segment / 2 + 1), 0.0);
    const BatchReader reader(api, channel, window, plan);
    const int64_t batches = reader.batchCount();
    // More workers than batches would have nothing to do; with 0 or 1 left, the calling thread
    // transforms as well.
    workers = static_cast<int>(std::min<int64_t>(workers, batches));
    if (workers <= 1) {
        SegmentTransform transform(plan);
        Batch batch;
        for (int64_t b = 0; b < batches; ++b) {
            if (!reader.read(b, batch)) return WFM_MEASURE_READ_FAILED;
            transformBatch(plan, transform, batch);
            addInto(sums, batch);
        }
        return WFM_MEASURE_OK;
    }
    // Two rounds of batches: the workers transform one while this thread reads the other.
    TransformPool pool(plan, workers);
    std::vector<Batch> rounds[2] = {std::vector<Batch>(static_cast<std::size_t>(workers)),
                                    std::vector<Batch>(static_cast<std::size_t>(workers))};
    int64_t next = 0;
    // Fills a round with the next batches in order. A short count marks the end of the window, and
    // a count of 0 ends the loop below.
    auto fill = [&](std::vector<Batch>& round, int& count) {
        count = 0;
        while (count < workers && next < batches) {
            if (!reader.read(next, round[static_cast<std::size_t>(count)])) return false;
            ++next;
            ++count;
        }
        return true;
    };
    int current = 0, count = 0;
    if (!fill(rounds[0], count)) return WFM_MEASURE_READ_FAILED;
    // Five batches with two workers run as rounds of 2, 2 and 1.
    while (count > 0) {
        pool.start(rounds[current], count);
        int following = 0;
        const bool read = fill(rounds[1 - current], following);
        // Waits before looking at the read, so a failed read returns with no worker still on a
        // batch.
        if (!pool.wait()) return WFM_MEASURE_NO_MEMORY;
        if (!read) return WFM_MEASURE_READ_FAILED;
        // Added before the swap, after which this round is filled again.
        for (int i = 0; i < count; ++i) addInto(sums, rounds[current][static_cast<std::size_t>(i)]);
        current = 1 - current;
        count = following;
    }
    return WFM_MEASURE_OK;
}

}  // namespace ostrel::measure
