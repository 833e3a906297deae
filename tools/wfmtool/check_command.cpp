// wfmtool check: for each file, "ok" with its family, or the rule that stops
// every loader from accepting it, as the check libraries report it.
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/names.h"

namespace wfmtool {
namespace {

int runCheck(ToolContext& context, const std::vector<std::string>& paths) {
    Libraries& libraries = context.libraries();
    libraries.requireChecks();
    return context.forEachFile(paths, [&](const std::string& path, FileReport& report) {
        const Verdict verdict = libraries.check(path);
        if (verdict.accepted) {
            report.out = displayName(path) + ": ok, " + verdict.family + "\n";
        } else {
            report.out = displayName(path) + ": rejected: " + oneLine(verdict.reason) + "\n";
            report.ok = false;
        }
    });
}

}  // namespace

void addCheckCommand(CLI::App& app, ToolContext& context) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* check = app.add_subcommand("check", "Whether a loader accepts each file, and if not, which rule it breaks");
    check->add_option("paths", *paths, "Files and folders (folders are searched recursively)")->required();
    check->callback([&context, paths] { context.status = runCheck(context, *paths); });
}

}  // namespace wfmtool
