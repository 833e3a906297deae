// wfmtool check: for each file, "ok" with its family; "ends early" with the
// samples each channel holds when the file is cut short; "busy" when another
// program holds it; else the rule that stops every loader from accepting it,
// as the host library words it.
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/per_file_run.h"
#include "tools/wfmtool/readable_length.h"

namespace ostrel::wfmtool {
namespace {

// ", CH1 holds 100 of 400 samples, CH2 ..." when a stored channel holds fewer
// samples than its length says; empty when every channel is whole.
std::string shortChannels(const SourceHandle& source) {
    const WfmLoaderApi& api = source.api();
    std::string said;
    bool short_ = false;
    for (const int32_t n : storedChannels(api, source.file())) {
        const std::optional<ChannelExtent> extent = channelExtent(api, source.file(), n);
        if (!extent) continue;  // a channel the loader does not open holds nothing to count
        short_ = short_ || !extent->whole();
        said += ", " + channelName(n) + " holds " + std::to_string(extent->readable) + " of " +
                std::to_string(extent->stored) + " samples";
    }
    return short_ ? said : std::string();
}

// A file that does not open is check's answer for it, on stdout as the others.
void answerOpenFailure(const std::string& path, const Diagnosis& diagnosis, FileReport& report) {
    report.out = displayName(path) + ": " + oneLine(diagnosis.failure()) + "\n";
    report.failure = diagnosis.failure();
    report.status = diagnosis.busy() ? kExitBusy : kExitFailed;
}

int runCheck(ToolContext& context, const std::vector<std::string>& paths) {
    return runPerFile(
        context, expandPaths(paths, context.jobCount()),
        [](OpenedFile& file, FileReport& report) {
            const std::string cut = shortChannels(file.source);
            if (cut.empty()) {
                report.out = displayName(file.path) + ": ok, " + file.source.family() + "\n";
            } else {
                report.out = displayName(file.path) + ": ends early, " + file.source.family() + cut + "\n";
                report.status = kExitEndsEarly;
            }
        },
        printEachReport, answerOpenFailure, JobDescriptors::closedByEachJob);
}

}  // namespace

void addCheckCommand(CLI::App& app, ToolContext& context) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* check =
        app.add_subcommand("check",
                           "Whether a loader accepts each file and the file holds every sample it stores; if not, why");
    if (!context.mayRun(check->get_name())) return;
    check->add_option("paths", *paths, "Files and folders (folders are searched recursively)")->required();
    check->footer(kExitStatusHelp);
    check->callback([&context, paths] { context.status = runCheck(context, *paths); });
}

}  // namespace ostrel::wfmtool
