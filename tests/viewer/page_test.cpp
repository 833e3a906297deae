// The data of the self-contained page: which protocol annotations it carries
// within a budget, over every budget from nothing to all of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/viewer/page.h"
#include "tools/viewer/viewer_server.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Two rows of one stack whose annotations share starts across the rows (20)
// and overlap, with texts that JSON must escape.
std::vector<viewer::AnnotationRow> rows() {
    viewer::AnnotationRow bytes, packets;
    bytes.decoder = packets.decoder = "uart";
    bytes.annotationClass = "rx-data";
    packets.annotationClass = "rx-packet";
    bytes.channels = packets.channels = {1};
    for (uint64_t s = 0; s < 100; s += 10) bytes.annotations.push_back({s, s + 9, s == 20 ? "\"<" : "b"});
    packets.annotations = {{20, 60, "</script>"}, {60, 99, "\xc3\xa9"}};
    for (viewer::AnnotationRow* row : {&bytes, &packets}) {
        row->total = row->annotations.size();
        row->longest = 40;
    }
    return {bytes, packets};
}

TEST(CarriedAnnotations, EveryBudgetCarriesWhatStartsBeforeOneSampleAndFitsIt) {
    const std::vector<viewer::AnnotationRow> all = rows();
    const viewer::CarriedAnnotations whole = viewer::carriedAnnotations(all, 1 << 20);
    ASSERT_FALSE(whole.carriedTo);
    EXPECT_EQ(whole.carried, 12u);
    EXPECT_EQ(whole.kept, 12u);
    EXPECT_EQ(whole.rows[1].at("annotations"), json::parse(R"([[20, 60, "</script>"], [60, 99, "é"]])"));
    EXPECT_EQ(whole.rows[0].at("longest"), 40);
    EXPECT_FALSE(whole.rows[0].contains("carriedTo"));
    uint64_t last = 0;
    for (std::size_t budget = 0; budget <= whole.rows.dump().size(); ++budget) {
        const viewer::CarriedAnnotations cut = viewer::carriedAnnotations(all, budget);
        if (!cut.carriedTo) {
            EXPECT_EQ(cut.rows, whole.rows) << budget;
            EXPECT_LE(cut.rows.dump().size(), budget);
            continue;
        }
        // Those before the cut, each once; none at it or after, even one of the same start in another row.
        uint64_t before = 0;
        for (const viewer::AnnotationRow& row : all)
            for (const viewer::ProtocolAnnotation& a : row.annotations) before += a.start < *cut.carriedTo;
        EXPECT_EQ(cut.carried, before) << budget;
        for (const json& row : cut.rows) {
            EXPECT_EQ(row.at("carriedTo"), *cut.carriedTo);
            for (const json& a : row.at("annotations")) EXPECT_LT(a.at(0).get<uint64_t>(), *cut.carriedTo);
        }
        // The rows' names are carried whatever the budget; annotations only within it.
        if (cut.carried > 0) {
            EXPECT_LE(cut.rows.dump().size(), budget);
        }
        EXPECT_GE(*cut.carriedTo, last) << "a larger budget never carries less";
        last = *cut.carriedTo;
    }
    EXPECT_EQ(viewer::carriedAnnotations(all, 0).carried, 0u);
    EXPECT_EQ(viewer::carriedAnnotations({}, 0).rows, json::array());
}

}  // namespace
}  // namespace ostrel::test
