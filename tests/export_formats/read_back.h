// What the loader delivers, written for read_back.py, and the run of
// read_back.py that compares an export with it: shared by the tests of the
// writers and of the tool's export.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/export_formats/loader_source.h"
#include "tests/export_formats/module_writers.h"

namespace ostrel::test {

// Writes what the loader delivers for read_back.py to compare with.
inline void writeExpectations(LoaderSource& source, const std::string& folder, bool mat73) {
    const auto& d = source.description();
    std::string sourceHex;
    for (unsigned char c : d.sourceFile)
        sourceHex += "0123456789abcdef"[c >> 4], sourceHex += "0123456789abcdef"[c & 15];
    nlohmann::json doc{{"family", d.family}, {"source_hex", sourceHex}, {"first", d.first},
                       {"raw", d.rawCodes},  {"compress", d.compress},  {"times", d.storeTimes},
                       {"mat73", mat73},     {"normalize", d.normalize}};
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const auto& ch = d.channels[c];
        doc["channels"].push_back({{"name", ch.name},
                                   {"y_ref", ch.yRef},
                                   {"y_or", ch.yOr},
                                   {"y_inc", ch.yInc},
                                   {"x_or", ch.xOr},
                                   {"x_inc", ch.xInc},
                                   {"count", ch.count},
                                   {"unit", ch.unit}});
        const auto codes = source.codes(c);
        ASSERT_TRUE(writer::writeFile(folder + "/" + ch.name + ".u8", codes));
    }
    std::ofstream(folder + "/expect.json") << doc.dump(1);
}

// Runs a shell command that checks an export; what it said as the failure message.
inline void expectReaderAgrees(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << said;
}

#ifdef OSTREL_EXPORT_READ_BACK
// Runs read_back.py on the output against the expectations in folder.
inline void readBack(Format format, const std::string& output, const std::string& folder) {
    expectReaderAgrees(std::string("OSTREL_WFM_PYTHON='" OSTREL_WFM_PYTHON
                                   "' OSTREL_WFM_LOADER_DIR='" OSTREL_WFM_LOADER_DIR
                                   "' /usr/bin/python3 " OSTREL_EXPORT_READ_BACK " ") +
                       ostrel::wfmtool::formatName(format) + " '" + output + "' '" + folder + "' 2>&1");
}
#endif

}  // namespace ostrel::test
