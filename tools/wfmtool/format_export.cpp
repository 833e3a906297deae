/*
 * Exports inputs through writers that live in a separately loaded module. writerFormatOf first
 * decides whether a writer or one of the tool's own formats is meant, and refuses options that do
 * not fit. runFormatExport then loads the module once, asks it about refusals that need no input,
 * and runs exportWith for each source. That function describes the channels, lets the module
 * refuse the description, has it write to a reserved path and commits the output last. The loaded
 * module and its HDF5 lock are shared by the whole run.
 */
#include "tools/wfmtool/format_export.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "tools/export_formats/export_plugin.h"
#include "tools/export_formats/format_choice.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {

namespace ef = ostrel::export_formats;

namespace {

// The pieces a writer asks for: 1 Mi samples of each channel, so memory stays bounded.
constexpr std::size_t kWriterPieceSamples = std::size_t{1} << 20;

constexpr ef::Format kWriterFormats[] = {ef::Format::Hdf5, ef::Format::Mat, ef::Format::Wav, ef::Format::Npz,
                                         ef::Format::SigrokSession};
// These names must stay apart from the writers' names: writerFormatOf tests this list first and
// does not pass a name found here to ef::chooseFormat.
const char* const kOwnFormats[] = {"csv", "npy", "raw"};

bool isOwnFormat(const std::string& name) {
    return std::find(std::begin(kOwnFormats), std::end(kOwnFormats), name) != std::end(kOwnFormats);
}

// The extension of the tool's own files, if the output has one (".csv").
bool hasOwnExtension(const std::string& out) {
    const std::string extension = std::filesystem::path(out).extension().string();
    for (const char* own : {".csv", ".npy", ".bin", ".json"})
        if (extension == own) return true;
    return false;
}

// The folders the writers' module may stand in: the install's library folder
// beside bin, the build's, the program's own.
std::vector<std::string> moduleFolders() {
    std::string exe(4096, '\0');
    // readlink does not end the text with a null, so the returned length decides what is kept. On
    // failure the current folder stands in for the program's own.
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    const std::string own = n > 0 ? std::filesystem::path(exe.substr(0, static_cast<std::size_t>(n))).parent_path().string()
                                  : std::string(".");
    return {
#ifdef OSTREL_WFM_LIBDIR_FROM_BINDIR
        own + "/" + OSTREL_WFM_LIBDIR_FROM_BINDIR,
#endif
        own + "/../lib", own};
}

// The writers' module, loaded for one run of export. Never unloaded
// (RTLD_NODELETE): the libraries it pulls in keep state to the end of the process.
class Writers {
public:
    // The first folder that holds the module file decides. If that file does not load or has
    // another version, the constructor throws instead of trying the next folder, so a broken
    // module is reported with its own reason and not hidden by another copy.
    Writers() {
        std::string errors;
        for (const std::string& folder : moduleFolders()) {
            const std::string path = folder + "/" + ef::kWriterModuleFile;
            if (!std::filesystem::exists(path)) continue;
            // RTLD_NOW resolves the module's undefined functions at load, so a missing one shows
            // up here and not in the middle of an export.
            handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (handle_ == nullptr) {
                const char* reason = ::dlerror();
                throw std::runtime_error("cannot load the export writers: " + std::string(reason ? reason : path));
            }
            const auto entry = reinterpret_cast<ef::WriterModuleEntry>(::dlsym(handle_, ef::kWriterModuleEntry));
            module_ = entry != nullptr ? entry() : nullptr;
            // The version is compared before any of the module's functions is called, since their
            // signatures hold only for the matching version.
            if (module_ == nullptr || module_->version != ef::kWriterModuleVersion)
                throw std::runtime_error(path + " is not the export writers of this wfmtool");
            return;
        }
        throw std::runtime_error(std::string("cannot find the export writers (") + ef::kWriterModuleFile +
                                 ") beside wfmtool's libraries");
    }
    ~Writers() {
        // Gives back the reference taken by dlopen; because of RTLD_NODELETE the code stays
        // mapped.
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;

    // The answer is the text: an empty reason means the module raised no objection. Both callers
    // test for that.
    std::string unsupportedReason(ef::Format format, const ef::ExportDescription& d) const {
        std::string reason;
        module_->unsupported(format, d, reason);
        return reason;
    }
    std::string write(ef::Format format, const std::string& path, const ef::ExportDescription& d,
                      ef::SampleSource& source, const ef::WriteOptions& options) {
        // Debian's libhdf5 is built without thread safety: one HDF5 or
        // MATLAB (7.3 is HDF5) file at a time, whatever the jobs.
        std::unique_lock<std::mutex> hdf5;
        // For other formats the lock object stays empty and holds nothing, so those writers can
        // run side by side. When taken, the lock is held until write returns or throws.
        if (format == ef::Format::Hdf5 || format == ef::Format::Mat) hdf5 = std::unique_lock<std::mutex>(hdf5Use_);
        std::string stated;
        std::exception_ptr failure;
        // The module reports failure by returning false with the exception stored in failure,
        // which is thrown again on this side. It must set failure whenever it returns false, as
        // rethrowing a null exception_ptr is undefined.
        if (!module_->write(format, path, d, source, options, stated, failure)) std::rethrow_exception(failure);
        return stated;
    }

private:
    void* handle_ = nullptr;
    const ef::WriterModule* module_ = nullptr;
    std::mutex hdf5Use_;
};

// The chosen channels read through the loader, from the window's first sample.
class OpenChannelSamples : public ef::SampleSource {
public:
    // Keeps a reference to the channels, so the vector must outlive this object. A writer's
    // offsets count from the start of the range: with first 100, offset 20 reads from sample 120.
    OpenChannelSamples(const std::vector<OpenChannel>& channels, int64_t first) : channels_(channels), first_(first) {}
    void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) override {
        channels_.at(channel).read(first_ + offset, out, count);
    }

private:
    const std::vector<OpenChannel>& channels_;
    int64_t first_;
};

ef::ExportDescription describe(const SourceFile& source, const std::vector<OpenChannel>& channels, SampleRange range,
                               const FormatExportRequest& request) {
    ef::ExportDescription d;
    d.family = source.family;
    d.sourceFile = source.path;
    d.first = range.start;
    d.rawCodes = request.rawCodes;
    d.storeTimes = request.times;
    d.compress = request.compress;
    for (const OpenChannel& c : channels) {
        const ChannelScaling& s = c.scaling();
        ef::ChannelDescription ch;
        ch.name = c.name();
        ch.unitCode = s.unit;
        ch.unit = unitSymbol(s.unit);
        ch.yRef = s.yRef;
        ch.yOr = s.yOr;
        ch.yInc = s.yInc;
        ch.xOr = s.xOr;
        ch.xInc = s.xInc;
        // Channels can be shorter than the range. With start 100 and count 1000, a channel of 600
        // samples gives 500, and one of 50 gives -50, which becomes 0. The channel stays in the
        // description even with a count of 0.
        ch.count = std::clamp<int64_t>(c.length() - range.start, 0, range.count);
        d.channels.push_back(ch);
    }
    return d;
}

// A writer's reason names the path it wrote; the user knows the target.
std::string namingTheTarget(std::string reason, const std::string& path, const std::string& target) {
    // The search goes on behind the inserted target, so a target that itself contains the path is
    // not replaced again without end.
    for (std::size_t at = 0; (at = reason.find(path, at)) != std::string::npos; at += target.size())
        reason.replace(at, path.size(), target);
    return reason;
}

}  // namespace

std::vector<std::string> exportFormatNames() {
    std::vector<std::string> names(std::begin(kOwnFormats), std::end(kOwnFormats));
    for (ef::Format f : kWriterFormats) names.emplace_back(ef::formatName(f));
    return names;
}

std::optional<ef::Format> writerFormatOf(const std::string& formatOption, const std::string& out, bool times,
                                         bool compress) {
    std::optional<ef::Format> format;
    // With no --format or one of the tool's own names, a writer can come only from the extension.
    // If a name was given as well, the two contradict each other: "--format csv" with an output
    // whose extension picks HDF5 is a usage error.
    if (formatOption.empty() || isOwnFormat(formatOption)) {
        format = ef::formatFromPath(out);
        if (format && !formatOption.empty())
            throw CLI::ValidationError("--format", "--format " + formatOption + " does not match the extension of \"" +
                                                       out + "\" (" + ef::formatName(*format) + ")");
    } else {
        if (hasOwnExtension(out))
            throw CLI::ValidationError("--format", "--format " + formatOption + " does not match the extension of \"" +
                                                       out + "\"");
        try {
            format = ef::chooseFormat(formatOption, out);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--format", e.what());
        }
    }
    // Used in the messages below; with neither a writer nor --format the export is CSV.
    const std::string name = format ? ef::formatName(*format) : formatOption.empty() ? "csv" : formatOption;
    // An empty optional is unequal to every format, so this also refuses --times for csv, npy and
    // raw. The --compress check works the same way.
    if (times && format != ef::Format::Hdf5)
        throw CLI::ValidationError("--times", "--times stores a time axis in HDF5 only, not in " + name);
    if (compress && format != ef::Format::Hdf5 && format != ef::Format::Mat && format != ef::Format::Npz)
        throw CLI::ValidationError("--compress", "--compress applies to hdf5, mat and npz, not to " + name);
    return format;
}

namespace {

// Exports one file; throws std::runtime_error with the reason, leaving no file behind.
void exportWith(Writers& writers, const SourceFile& source, const FormatExportRequest& request, const std::string& out,
                ToolContext& context) {
    const std::vector<OpenChannel> channels = openChannels(source, request.channels);
    int64_t longest = 0;
    for (const OpenChannel& c : channels) longest = std::max(longest, c.length());
    // The range is resolved against the longest channel, so an open end reaches that channel's
    // last sample; describe then cuts the count for shorter ones.
    const SampleRange range = resolveRange(longest, request.start, request.count);
    const ef::ExportDescription description = describe(source, channels, range, request);
    // Refused before any file exists.
    if (const std::string reason = writers.unsupportedReason(request.format, description); !reason.empty())
        throw std::runtime_error(std::string(ef::formatName(request.format)) + ": " + reason);

    uint64_t total = 0;
    // Progress counts samples summed over the channels: two channels of 500 make a total of 1000.
    for (const auto& ch : description.channels) total += static_cast<uint64_t>(ch.count);
    ProgressLine progressLine("export " + source.path, total, context.options.quiet);
    ef::WriteOptions options;
    options.pieceSamples = kWriterPieceSamples;
    options.progress = [&](uint64_t samples) { progressLine.advance(samples); };

    OutputSet outputs(context.interrupts);
    // The writer gets the reserved path and not the user's name; commit gives the file its final
    // name.
    const std::string& path = outputs.reserve(out);
    OpenChannelSamples samples(channels, range.start);
    std::string stated;
    try {
        stated = writers.write(request.format, path, description, samples, options);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(namingTheTarget(e.what(), path, out));
    }
    // Must come after write has returned, or an incomplete file could take the target's name. The
    // writer's statement is printed after it, so it is not shown for an output that failed to
    // commit.
    outputs.commit();
    if (!stated.empty() && !context.options.quiet) writeStdout(out + ": " + stated + "\n");
}

}  // namespace

int runFormatExport(ToolContext& context, const SelectionOptions& selection, const FormatExportRequest& request) {
    if (selection.out == OutputSink::kStdout)
        throw CLI::ValidationError("-o", std::string("-o - (stdout) takes CSV only, not ") + ef::formatName(request.format));
    // Loaded before the inputs are visited, so a missing module ends the run at once. The one
    // object serves every source, which is what makes its mutex effective across jobs.
    Writers writers;
    // Refusals that hold for any input are usage errors.
    ef::ExportDescription anyInput;
    anyInput.channels.resize(1);
    anyInput.channels.front().xInc = 1e-6;
    anyInput.rawCodes = request.rawCodes;
    if (const std::string reason = writers.unsupportedReason(request.format, anyInput); !reason.empty())
        throw CLI::ValidationError("--format", reason);
    return forEachSource(context, selection.paths, selection.out, ef::formatExtension(request.format),
                         [](const std::string& target) { return std::vector<std::string>{target}; },
                         [&](const SourceFile& source, const std::string& target) {
                             exportWith(writers, source, request, target, context);
                         });
}

}  // namespace ostrel::wfmtool
