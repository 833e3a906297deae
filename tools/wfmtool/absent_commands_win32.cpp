// The subcommands absent from the Windows build, there to say so: view, whose
// HTTP server (tools/viewer/http_server.cpp) is built on POSIX calls only,
// and decode, whose decoders' library comes from Debian as a Linux library only.
#include <memory>
#include <string>
#include <vector>

#include "tools/wfmtool/commands.h"

namespace ostrel::wfmtool {

namespace {

// A subcommand that takes whatever follows it and refuses it, with the reason
// and what to do instead.
void addAbsentCommand(CLI::App& app, const std::string& name, const std::string& summary, const std::string& reason,
                      const std::string& instead) {
    CLI::App* command = app.add_subcommand(name, "(not in the Windows build) " + summary);
    auto words = std::make_shared<std::vector<std::string>>();
    command->add_option("words", *words)->allow_extra_args();
    command->allow_extras();
    command->fallthrough(false);
    command->callback([name, reason, instead, words] {
        throw CLI::ValidationError(name, name + " is not in the Windows build of wfmtool (" + reason + "); " + instead);
    });
}

}  // namespace

void addViewCommand(CLI::App& app, ToolContext&) {
    addAbsentCommand(app, "view", "the files in the browser", "its HTTP server is built on POSIX calls only",
                     "use plot, or wfmtool view on Linux");
}

void addDecodeCommand(CLI::App& app, ToolContext&) {
    addAbsentCommand(app, "decode", "protocol decoding of logic lines",
                     "its decoders' library has no Windows build here", "use wfmtool decode on Linux");
}

}  // namespace ostrel::wfmtool
