// wfmtool view on Windows: absent, and said so. Its HTTP server library
// (cpp-httplib) comes from Debian as a compiled Linux library only.
#include <memory>
#include <string>
#include <vector>

#include "tools/wfmtool/commands.h"

namespace wfmtool {

void addViewCommand(CLI::App& app, ToolContext& context) {
    CLI::App* view = app.add_subcommand("view", "(not in the Windows build) the files in the browser");
    // Whatever follows is taken here, to be refused below.
    auto words = std::make_shared<std::vector<std::string>>();
    view->add_option("words", *words)->allow_extra_args();
    view->allow_extras();
    view->fallthrough(false);
    view->callback([&context, words] {
        (void)context;
        throw CLI::ValidationError("view", "view is not in the Windows build of wfmtool (its HTTP server library has "
                                           "no Windows build here); use plot, or wfmtool view on Linux");
    });
}

}  // namespace wfmtool
