#include "tools/wfmtool/job_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tools/wfmtool/descriptor_table.h"
#include "tools/wfmtool/error_line.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {

void FileReport::fail(const std::string& path, const std::string& reason, int failStatus) {
    err += errorLine(path, reason);
    if (!failure) failure = reason;
    status = worseStatus(status, failStatus);
}

void printReport(const FileReport& report) {
    writeStdout(report.out);
    if (!report.err.empty()) {
        // stdout first, so a terminal shows both streams in file order.
        flushStdout();
        std::fwrite(report.err.data(), 1, report.err.size(), stderr);
    }
}

namespace {

// Records the failure; when even its line cannot be had, marks the report
// out of memory, so nothing escapes a worker thread.
void failOrNoMemory(FileReport& report, const std::string& path, const std::string& reason) noexcept {
    try {
        report.fail(path, reason);
    } catch (...) {
        report.outOfMemory = true;
    }
}

void runJob(const FileJob& job, std::size_t index, const InputFile& input, FileReport& report) noexcept {
    if (!input.error.empty()) {
        failOrNoMemory(report, input.path, input.error);
        return;
    }
    try {
        job(index, input.path, report);
    } catch (const StdoutError&) {
        report.fatal = std::current_exception();
    } catch (const std::bad_alloc&) {
        report.outOfMemory = true;  // no allocation here: there may be none to have
    } catch (const std::exception& e) {
        failOrNoMemory(report, input.path, e.what());
    } catch (...) {
        failOrNoMemory(report, input.path, "unexpected failure");
    }
}

// The inputs in units a job works through in order: each file once, with
// every later name of the same file (device and inode) in its unit, so no
// two jobs hold one file at once. Units stand in the order of their first input.
std::vector<std::vector<std::size_t>> unitsOfSameFile(const std::vector<InputFile>& inputs) {
    std::vector<std::vector<std::size_t>> units;
    std::map<std::pair<uint64_t, uint64_t>, std::size_t> unitOf;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& identity = inputs[i].identity;
        if (identity) {
            const auto [at, added] = unitOf.emplace(std::make_pair(identity->device, identity->inode), units.size());
            if (!added) {
                units[at->second].push_back(i);
                continue;
            }
        }
        units.push_back({i});
    }
    return units;
}

}  // namespace

int forEachFile(const std::vector<InputFile>& inputs, unsigned jobs, const FileJob& job, const ReportSink& sink,
                JobDescriptors descriptors) {
    std::vector<FileReport> reports(inputs.size());
    std::vector<char> finished(inputs.size(), 0);
    std::mutex mutex;
    std::condition_variable ready;
    // The report this thread waits for, under mutex: only its job wakes it,
    // and it then takes every report finished in order behind it, so a run of
    // small files wakes it once per batch rather than once per file.
    constexpr std::size_t kNotWaiting = static_cast<std::size_t>(-1);
    std::size_t waitingFor = kNotWaiting;
    std::atomic<std::size_t> next{0};
    const std::vector<std::vector<std::size_t>> units = unitsOfSameFile(inputs);

    auto work = [&] {
        for (std::size_t u = next++; u < units.size(); u = next++) {
            for (const std::size_t i : units[u]) {
                FileReport report;
                runJob(job, i, inputs[i], report);
                bool wake = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    reports[i] = std::move(report);
                    finished[i] = 1;
                    wake = i == waitingFor;
                }
                if (wake) ready.notify_one();
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(jobs, units.size());
    auto workOnOwnThread = [&] {
        if (descriptors == JobDescriptors::closedByEachJob) takeOwnDescriptorTable();
        work();
    };
    std::vector<std::thread> workers;
    // With one job the work runs here, in order, with no thread at all. When
    // a limit allows fewer threads than asked, the ones made do the work; with
    // none, it runs here.
    for (std::size_t t = 0; threads > 1 && t < threads; ++t) {
        try {
            workers.emplace_back(workOnOwnThread);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    if (workers.empty()) work();

    int result = 0;
    try {
        for (std::size_t i = 0; i < inputs.size();) {
            std::size_t end = i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                waitingFor = i;
                ready.wait(lock, [&] { return finished[i] != 0; });
                waitingFor = kNotWaiting;
                while (end < inputs.size() && finished[end] != 0) ++end;
            }
            // Reports i..end-1 are finished and no worker touches them again.
            for (; i < end; ++i) {
                FileReport report = std::move(reports[i]);
                if (report.fatal) std::rethrow_exception(report.fatal);
                if (report.outOfMemory) {
                    const int status = report.status;
                    report = FileReport{};
                    report.status = status;
                    report.fail(inputs[i].path, "out of memory");
                }
                sink(inputs[i], report);
                result = worseStatus(result, report.status);
            }
        }
    } catch (...) {
        // The sink failed: start no further file, let the running ones end.
        next = units.size();
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    for (std::thread& worker : workers) worker.join();
    return result;
}

}  // namespace ostrel::wfmtool
