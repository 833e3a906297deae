// The table of measurements through the library's C interface: it names
// every member of the results once, with keys every host can use as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/measure/measure_library.h"

namespace ostrel::test {
namespace {

// Fetches the library's whole field table through fieldAt and holds it against the C structs whose
// members it describes. Each test that walks the entries calls table() for a fresh copy, so the
// tests share no state beyond the loaded library. One test lays the entries end to end over the
// result and delay structs, others check keys, labels, units and kinds, and the last one covers
// the rules of the call itself: the index range and the size the caller passes in.
std::vector<WfmMeasureField> table() {
    const MeasureLibrary& m = measureLibrary();
    std::vector<WfmMeasureField> fields;
    for (int32_t i = 0; i < m.fieldCount(); ++i) {
        WfmMeasureField f{};
        // The size goes both ways: the caller states how many bytes may be filled, and the call
        // writes back how many it did fill. It must be set before each call, since a size of 0 is
        // refused.
        f.size = sizeof f;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
        // only in a void function.
        EXPECT_EQ(m.fieldAt(i, &f), WFM_MEASURE_OK) << i;
        EXPECT_EQ(f.size, sizeof f);
        fields.push_back(f);
    }
    return fields;
}

// The bytes an entry's member takes up in its struct. An unknown kind fails the test and counts as
// 0 bytes, so the walk over the regions can still go on.
std::size_t memberSize(int32_t kind) {
    switch (kind) {
        case WFM_MEASURE_KIND_VALUE:
        case WFM_MEASURE_KIND_DELAY: return sizeof(WfmMeasureValue);
        case WFM_MEASURE_KIND_STATS: return sizeof(WfmMeasureStats);
        case WFM_MEASURE_KIND_COUNT: return sizeof(int64_t);
        default: ADD_FAILURE() << "kind " << kind; return 0;
    }
}

// The members of a struct after its header, with the statuses of the
// counts, laid end to end by the table's offsets: a gap means a quantity the
// table leaves out, an overlap two entries for one member.
void expectCoversTheStruct(const std::vector<WfmMeasureField>& fields, std::size_t firstOffset,
                           std::size_t structSize) {
    struct Region {
        std::size_t start, size, alignment;
        std::string name;
        bool operator<(const Region& other) const { return start < other.start; }
    };
    // Ordered by start alone, so a region whose start is already present is dropped. Counts that
    // share one status rely on this: each inserts the same status region and it is laid out once.
    // Two entries for one member would vanish the same way, which is why the offsets are also kept
    // in members.
    std::set<Region> regions;
    std::set<uint32_t> members;
    for (const WfmMeasureField& f : fields) {
        EXPECT_TRUE(members.insert(f.offset).second) << f.key << ": a second entry for one member";
        const bool count = f.kind == WFM_MEASURE_KIND_COUNT;
        regions.insert({f.offset, memberSize(f.kind), count ? alignof(int64_t) : alignof(double), f.key});
        if (count)
            regions.insert({f.statusOffset, sizeof(int32_t), alignof(int32_t), std::string("status of ") + f.key});
        else
            EXPECT_EQ(f.statusOffset, f.offset) << f.key << ": the status is the member's own";
    }
    std::size_t at = firstOffset;
    for (const Region& r : regions) {
        // Rounds the end of the previous region up to this one's alignment, so padding is not
        // taken for a gap: with an alignment of 8, an end of 20 gives (20 + 7) / 8 * 8 = 24, and
        // 24 stays 24.
        EXPECT_EQ(r.start, (at + r.alignment - 1) / r.alignment * r.alignment) << r.name;
        // Continues from the actual start, not the expected one, so one misplaced region does not
        // make all later ones fail.
        at = r.start + r.size;
    }
    // The struct may end in padding, for example after a 4-byte status, so the end is rounded up
    // before it is compared with the full size.
    EXPECT_EQ((at + alignof(double) - 1) / alignof(double) * alignof(double), structSize);
}

TEST(Table, NamesEveryMemberOfTheResultsOnce) {
    std::vector<WfmMeasureField> result, delay;
    // Offsets of delay entries count from WfmMeasureDelay, the others from WfmMeasureResult. Mixed
    // together, equal offsets in the two structs would look like duplicates.
    for (const WfmMeasureField& f : table()) (f.kind == WFM_MEASURE_KIND_DELAY ? delay : result).push_back(f);
    expectCoversTheStruct(result, offsetof(WfmMeasureResult, maximum), sizeof(WfmMeasureResult));
    expectCoversTheStruct(delay, offsetof(WfmMeasureDelay, delay), sizeof(WfmMeasureDelay));
    // The three counts share one status.
    for (const WfmMeasureField& f : result)
        if (f.kind == WFM_MEASURE_KIND_COUNT) {
            EXPECT_EQ(f.statusOffset, offsetof(WfmMeasureResult, edgeCounts)) << f.key;
        }
}

TEST(Table, KeysAreUniqueCamelCaseAndTheLabelsWords) {
    const MeasureLibrary& m = measureLibrary();
    std::set<std::string> keys;
    for (const WfmMeasureField& f : table()) {
        const std::string key = f.key, label = f.label;
        EXPECT_TRUE(keys.insert(key).second) << key;
        // The cast matters because the character functions are undefined for negative char values.
        // "peakToPeak" passes, while "peak_to_peak" would fail at its first underscore.
        EXPECT_TRUE(
            !key.empty() && std::islower(static_cast<unsigned char>(key[0])) &&
            std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            << key;
        EXPECT_FALSE(label.empty()) << key;
        EXPECT_EQ(label.find('_'), std::string::npos) << label;
        // "unknown" is the name given for a code outside the list, so this shows that the entry's
        // unit has a real name. The std::string makes it a comparison of text, not of pointers.
        EXPECT_NE(m.unitName(f.unit), std::string("unknown")) << key;
        EXPECT_NE(m.kindName(f.kind), std::string("unknown")) << key;
    }
}

// A few entries as users see them, and the ones a host must not confuse.
TEST(Table, SpellsTheQuantitiesAsHostsShowThem) {
    std::map<std::string, WfmMeasureField> byKey;
    for (const WfmMeasureField& f : table()) byKey[f.key] = f;
    struct Case {
        const char* key;
        const char* label;
        int32_t unit, kind;
        std::size_t offset;
    };
    // Labels are not always the key split into words: riseSlew reads "rising slew".
    const Case cases[] = {
        {"peakToPeak", "peak to peak", WFM_MEASURE_UNIT_CHANNEL, WFM_MEASURE_KIND_VALUE,
         offsetof(WfmMeasureResult, peakToPeak)},
        {"overshoot", "overshoot", WFM_MEASURE_UNIT_PERCENT, WFM_MEASURE_KIND_VALUE,
         offsetof(WfmMeasureResult, overshoot)},
        {"firstRising", "first rising", WFM_MEASURE_UNIT_SECONDS, WFM_MEASURE_KIND_VALUE,
         offsetof(WfmMeasureResult, firstRising)},
        {"frequency", "frequency", WFM_MEASURE_UNIT_HERTZ, WFM_MEASURE_KIND_STATS,
         offsetof(WfmMeasureResult, frequency)},
        {"dutyCycle", "duty cycle", WFM_MEASURE_UNIT_PERCENT, WFM_MEASURE_KIND_STATS,
         offsetof(WfmMeasureResult, dutyCycle)},
        {"riseSlew", "rising slew", WFM_MEASURE_UNIT_CHANNEL_PER_SECOND, WFM_MEASURE_KIND_STATS,
         offsetof(WfmMeasureResult, riseSlew)},
        {"pulses", "pulses", WFM_MEASURE_UNIT_COUNT, WFM_MEASURE_KIND_COUNT, offsetof(WfmMeasureResult, pulses)},
        {"phase", "phase", WFM_MEASURE_UNIT_DEGREES, WFM_MEASURE_KIND_DELAY, offsetof(WfmMeasureDelay, phase)},
    };
    for (const Case& c : cases) {
        // Must stop the test here: operator[] below would insert a zeroed entry for a missing key.
        ASSERT_EQ(byKey.count(c.key), 1u) << c.key;
        const WfmMeasureField& f = byKey[c.key];
        EXPECT_STREQ(f.label, c.label);
        EXPECT_EQ(f.unit, c.unit) << c.key;
        EXPECT_EQ(f.kind, c.kind) << c.key;
        EXPECT_EQ(f.offset, c.offset) << c.key;
    }
}

TEST(Table, RefusesIndicesOutOfRangeAndFillsOnlyTheSizeGiven) {
    const MeasureLibrary& m = measureLibrary();
    WfmMeasureField f{};
    f.size = sizeof f;
    // Valid indices run from 0 to fieldCount() - 1, so the count itself is the first one refused.
    for (const int32_t index : {-1, m.fieldCount(), INT32_MAX, INT32_MIN})
        EXPECT_EQ(m.fieldAt(index, &f), WFM_MEASURE_INVALID) << index;
    EXPECT_EQ(m.fieldAt(0, nullptr), WFM_MEASURE_INVALID);
    f.size = 0;
    EXPECT_EQ(m.fieldAt(0, &f), WFM_MEASURE_INVALID);

    // An older caller's struct that ends after the unit rule.
    struct Older {
        // Mirrors the leading fields of WfmMeasureField, with guard placed just past the bytes
        // that the size grants. The -1 values show that kind and unit really get written.
        uint32_t size;
        int32_t kind, unit;
        uint32_t guard;
    } older{offsetof(WfmMeasureField, offset), -1, -1, 0xA5A5A5A5u};
    EXPECT_EQ(m.fieldAt(0, reinterpret_cast<WfmMeasureField*>(&older)), WFM_MEASURE_OK);
    EXPECT_EQ(older.size, offsetof(WfmMeasureField, offset));
    EXPECT_EQ(older.kind, WFM_MEASURE_KIND_VALUE);
    EXPECT_EQ(older.unit, WFM_MEASURE_UNIT_CHANNEL);
    // An unchanged guard proves that the call stopped at the caller's size and did not write its
    // full struct.
    EXPECT_EQ(older.guard, 0xA5A5A5A5u);

    // A newer caller's larger struct: the library fills what it knows and says so.
    struct Newer {
        WfmMeasureField field;
        uint64_t later;
    } newer{};
    newer.field.size = sizeof newer;
    newer.later = 0x5A5A5A5A5A5A5A5Aull;
    EXPECT_EQ(m.fieldAt(0, &newer.field), WFM_MEASURE_OK);
    // The size comes back smaller than the one passed in, which tells a newer caller that later
    // was not filled.
    EXPECT_EQ(newer.field.size, sizeof(WfmMeasureField));
    EXPECT_STREQ(newer.field.key, "maximum");
    EXPECT_EQ(newer.later, 0x5A5A5A5A5A5A5A5Aull);

    // Codes outside the list give a readable string and not null, so a host can print the result
    // directly.
    EXPECT_STREQ(m.unitName(-1), "unknown");
    EXPECT_STREQ(m.kindName(99), "unknown");
}

}  // namespace
}  // namespace ostrel::test
