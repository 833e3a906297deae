// wfmtool: shows what waveform files hold, says why a file is rejected,
// converts and plots channels and makes test files, through the loader
// libraries loaded at run time as any host loads them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/standard_streams.h"

namespace {

// Parses the command line and runs the subcommand; the exit status. reported
// is set when the failure's line is already on stderr.
int run(int argc, char** argv, bool& reported) {
    ostrel::wfmtool::ToolContext context;
    context.words.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    CLI::App app{"Inspect, check, measure, convert, plot and make Ostrel waveform files.", "wfmtool"};
    // Options are spelled --name on Windows too: "/data/x.wfm" stays a path.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "wfmtool " OSTREL_WFM_VERSION);
    app.require_subcommand(1);
    app.footer(ostrel::wfmtool::kExitStatusHelp);
    // The main options may also follow the subcommand's name.
    app.fallthrough();
    app.add_option("--loaders,--loader-dir", context.options.loaderDir,
                   "Folder of the loader libraries; a relative one is taken from the working directory at start "
                   "(default: $OSTREL_WFM_LOADER_DIR when absolute, else the install's library folder)")
        ->check(CLI::ExistingDirectory)
        ->transform(CLI::Validator(
            [](std::string& dir) {
                dir = std::filesystem::absolute(dir).lexically_normal().string();
                return std::string();
            },
            ""));
    ostrel::wfmtool::addDecimalOption(app, "-j,--jobs", context.options.jobs,
                                      "Files worked on at once (default: every core)", 1, 4096);
    ostrel::wfmtool::addDecimalRealOption(app, "--wait", context.options.waitSeconds,
                                          "Seconds to wait for a file another program holds open (default 0)", 0.0)
        ->type_name("SECONDS");
    app.add_flag("-q,--quiet", context.options.quiet, "No progress line");

    ostrel::wfmtool::addInfoCommand(app, context);
    ostrel::wfmtool::addCheckCommand(app, context);
    ostrel::wfmtool::addExportCommand(app, context);
    ostrel::wfmtool::addPlotCommand(app, context);
    ostrel::wfmtool::addSynthCommand(app, context);
    ostrel::wfmtool::addMeasureCommand(app, context);
    ostrel::wfmtool::addViewCommand(app, context);
    ostrel::wfmtool::addSpectrumCommand(app, context);
    ostrel::wfmtool::addDecodeCommand(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end parsing with status 0; anything else is a usage error.
        const int code = app.exit(e);
        return code == 0 ? ostrel::wfmtool::kExitOk : ostrel::wfmtool::kExitUsage;
    } catch (const ostrel::wfmtool::StdoutError& e) {
        // A reader that went away ends the tool by SIGPIPE, as it would any
        // program, unless the caller ignores SIGPIPE: then it is an error.
#ifdef SIGPIPE  // Windows has none: a closed pipe is a write error there
        if (e.errorNumber == EPIPE && context.interrupts.takes(SIGPIPE)) context.interrupts.endBy(SIGPIPE);
#endif
        std::fprintf(stderr, "wfmtool: %s\n", e.what());
        reported = true;
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("wfmtool: out of memory\n", stderr);
        reported = true;
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "wfmtool: %s\n", e.what());
        reported = true;
        return 1;
    }
    return context.status;
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::wfmtool::occupyClosedStandardDescriptors();
    bool reported = false;
    int status = 1;
    try {
        status = run(argc, argv, reported);
    } catch (const std::exception& e) {
        // Before the command line was read: memory, threads.
        std::fprintf(stderr, "wfmtool: %s\n", dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
        reported = true;
    }
    if (!ostrel::wfmtool::closeStandardStreams(reported) && status == 0) status = 1;
    return status;
}
