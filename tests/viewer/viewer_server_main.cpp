// Serves the files named on the command line with the viewer, until SIGINT or
// SIGTERM; the tests run it before wfmtool has a view subcommand.
//
//   viewer_server [--loaders DIR] [--port N] [--html OUT [--budget BYTES]] FILE...
//
// It prints the address to open on the first line of stdout. With --html it
// builds the pyramids, writes the self-contained page to OUT and ends.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "host/loader_library.h"
#include "tests/viewer/viewed_files.h"
#include "tools/viewer/page.h"
#include "tools/viewer/request_params.h"

int main(int argc, char** argv) {
    using namespace ostrel;
    std::string loaderDir = host::defaultLoaderDir(), html;
    uint64_t port = 0, budget = viewer::kDefaultStandaloneBudget;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--loaders" && hasValue) loaderDir = argv[++i];
        else if (arg == "--html" && hasValue) html = argv[++i];
        else if ((arg == "--port" || arg == "--budget") && hasValue) {
            const auto v = viewer::parseDecimal(argv[++i], arg == "--port" ? 65535 : UINT32_MAX);
            if (!v) return std::fprintf(stderr, "viewer_server: bad %s\n", arg.c_str()), 2;
            (arg == "--port" ? port : budget) = *v;
        } else if (arg.rfind("--", 0) == 0) return std::fprintf(stderr, "viewer_server: unknown option %s\n", arg.c_str()), 2;
        else paths.push_back(arg);
    }
    if (paths.empty()) return std::fprintf(stderr, "usage: viewer_server [--loaders DIR] [--port N] [--html OUT] FILE...\n"), 2;

    // Signals go to the watcher thread alone, which stops the server.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    test::ViewedFiles files(loaderDir);
    for (const std::string& path : paths)
        if (!files.add(path)) return std::fprintf(stderr, "viewer_server: %s: no loader accepts it\n", path.c_str()), 1;
    viewer::ServerOptions options;
    options.port = static_cast<uint16_t>(port);
    viewer::ViewerServer server(files.files(), options);
    std::string error;
    if (!server.start(&error)) return std::fprintf(stderr, "viewer_server: %s\n", error.c_str()), 1;
    if (!html.empty()) {
        server.waitForPyramids();
        viewer::PyramidSet pyramids(files.files().size());
        for (std::size_t f = 0; f < files.files().size(); ++f)
            for (std::size_t c = 0; c < files.files()[f].channels.size(); ++c) pyramids[f].push_back(server.pyramid(f, c));
        std::ofstream out(html, std::ios::binary | std::ios::trunc);
        out << viewer::pageHtml(viewer::standaloneData(files.files(), pyramids, budget));
        out.close();
        if (!out) return std::fprintf(stderr, "viewer_server: cannot write %s\n", html.c_str()), 1;
        return 0;
    }
    std::cout << server.address() << std::endl;
    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stopping, &signal);
        server.stop();
    });
    server.serve();
    // The server may also stop by itself (its socket fails): wake the watcher.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return 0;
}
