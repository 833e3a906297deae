// wfmtool check and the check libraries: every rule of every family broken
// once and named with its stored and expected values, the stages and rule
// numbers of the C interface, and the reason buffer's bounds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/check_library.h"
#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

using writer::ChecksummedFile;
using writer::TavikFile;

// One broken file and what must be said of it. The command test compares the printed line with
// reason; the library test compares the answer of the family's own library with stage and rule,
// and does not read reason.
struct RuleCase {
    std::string name;
    std::vector<uint8_t> image;
    std::string reason;  // the whole line check prints after "PATH: "
    std::string family;  // the check library whose own answer is tested
    int32_t stage;
    int32_t rule;
};

// Starts from a valid file of the family with 64 samples on the first channel and lets edit break
// one thing in the writer's struct before the bytes are built. An edit that does nothing gives the
// accepted file.
template <typename Edit>
std::vector<uint8_t> checked(Family family, Edit edit) {
    ChecksummedFile file = writer::makeChecksummed(family);
    file.channels[0].samples = patternSamples(64);
    edit(file);
    return writer::build(file);
}

// The same for Tavik, which has its own struct type with a lead-in before the header.
template <typename Edit>
std::vector<uint8_t> tavik(Edit edit) {
    TavikFile file = writer::makeTavik();
    file.channels[0].samples = patternSamples(64);
    edit(file);
    return writer::build(file);
}

// Takes the image by value, so the caller's copy keeps its length. The size must be below the
// image's, since resize would otherwise pad with zeros.
std::vector<uint8_t> cut(std::vector<uint8_t> image, std::size_t size) {
    image.resize(size);
    return image;
}

// Eight upper-case digits with leading zeros, so 0x1234 gives "0x00001234"; with the terminator
// that is 11 of the 16 bytes.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The checksum the writer stored, read from the block's first field.
uint32_t storedCrc(const std::vector<uint8_t>& image) {
    // Little-endian from byte 56, right behind the 56-byte header: 4D 3C 2B 1A gives 0x1A2B3C4D.
    // Each byte is widened to unsigned before its shift, as a plain uint8_t would become an int
    // and could shift into the sign bit.
    return static_cast<uint32_t>(image[56]) | static_cast<uint32_t>(image[57]) << 8 |
           static_cast<uint32_t>(image[58]) << 16 | static_cast<uint32_t>(image[59]) << 24;
}

// The first eight bytes as check shows them.
std::string firstBytes(const std::vector<uint8_t>& image) {
    std::string text;
    // Reads eight bytes without looking at the size, so the image must hold at least that many.
    for (std::size_t i = 0; i < 8; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", image[i]);
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return text;
}

// Belvo, Corvel and Ulmar share the magic and the header size, so a wrong header size fails all
// three at the same rule with the same words, and the line names them together.
const char* const kMagicTie = "Belvo, Corvel, Ulmar header, ";

std::vector<RuleCase> ruleCases() {
    std::vector<RuleCase> cases;
    // What differs between the three checksummed families. Belvo's wrong block size is Corvel's
    // right one and the reverse, so those cases also show that a size valid elsewhere does not
    // move the file to another family.
    struct Checked {
        Family family;
        std::string model;  // a wrong model
        uint16_t wrongVersion;
        uint16_t version;
        uint16_t blockSize;
        uint16_t wrongBlockSize;
    };
    const std::vector<Checked> families{
        {Family::Belvo, "BLX1", 19, 20, 420, 416},
        {Family::Corvel, "CRW1", 23, 24, 416, 420},
        {Family::Ulmar, "ULN1", 12, 13, 360, 356},
    };
    for (const Checked& c : families) {
        const std::string name = writer::familyName(c.family);
        const std::string head = name + " header, ";
        // The family name serves twice: as the prefix that keeps case names apart, and as the
        // library the case is put to.
        const auto add = [&](const std::string& rule, std::vector<uint8_t> image, const std::string& reason,
                             int32_t stage, int32_t number) {
            cases.push_back({name + rule, std::move(image), reason, name, stage, number});
        };
        // The image is kept in a variable because the expected line quotes its first bytes. Tavik
        // reads the first four bytes as one number: magic 34 12 followed by header size 38 00
        // gives the lead-in 0x00381234 in the reason.
        const std::vector<uint8_t> foreign = checked(c.family, [](ChecksummedFile& f) { f.header.magic = 0x1234; });
        add("Magic", foreign,
            "not a waveform file, it begins " + firstBytes(foreign) +
                ": Belvo, Corvel, Ulmar: magic 0x1234, expected 0xA5A5; Tavik: lead-in 0x00381234, expected 0xFFFFFF01",
            WFM_CHECK_FOREIGN, WFM_RULE_MAGIC);
        add("HeaderSize", checked(c.family, [](ChecksummedFile& f) { f.header.headerSize = 57; }),
            std::string(kMagicTie) + "header size 57, expected 56", WFM_CHECK_HEADER, WFM_RULE_HEADER_SIZE);
        add("Model", checked(c.family, [&](ChecksummedFile& f) { f.header.model = c.model; }), "", WFM_CHECK_HEADER,
            WFM_RULE_MODEL);
        // The magic is shared, so all three families' reasons stand together.
        const std::string model = "model begins \"" + c.model + "\", expected ";
        // This fills in the Model case just added with an empty reason; a case added in between
        // would get this text instead.
        cases.back().reason = "Belvo header, " + model + "\"BLV\" or \"QBLV\"; Corvel header, " + model +
                              "\"CRV\" or \"QCRV\"; Ulmar header, " + model + "\"ULM\"";
        // From here on the model fits one family alone, so the reason begins with that family's
        // header and leaves the other two out.
        add("FormatVersion", checked(c.family, [&](ChecksummedFile& f) { f.header.formatVersion = c.wrongVersion; }),
            head + "format version " + std::to_string(c.wrongVersion) + ", expected " + std::to_string(c.version),
            WFM_CHECK_HEADER, WFM_RULE_FORMAT_VERSION);
        // 300 bytes hold the whole header but no family's whole block: the ends are 56 + 420 = 476
        // for Belvo, 472 for Corvel and 416 for Ulmar.
        add("BlockShort", cut(checked(c.family, [](ChecksummedFile&) {}), 300),
            head + "file ends at byte 300, block needs " + std::to_string(56 + c.blockSize), WFM_CHECK_BLOCK,
            WFM_RULE_BLOCK_SHORT);
        add("BlockVersion", checked(c.family, [](ChecksummedFile& f) { f.blockVersion = 2; }),
            head + "block version 0x0002, expected 0x0001", WFM_CHECK_BLOCK, WFM_RULE_BLOCK_VERSION);
        add("BlockSize", checked(c.family, [&](ChecksummedFile& f) { f.blockSize = c.wrongBlockSize; }),
            head + "block size " + std::to_string(c.wrongBlockSize) + ", expected " + std::to_string(c.blockSize),
            WFM_CHECK_BLOCK, WFM_RULE_BLOCK_SIZE);
        const std::vector<uint8_t> valid = checked(c.family, [](ChecksummedFile&) {});
        // The sum covers the block from byte 60, behind its own four bytes, so replacing the
        // stored value leaves the computed one as it was. That is why the unedited file's stored
        // sum is the expected computed one. For Belvo the range ends at 56 + 420 - 1 = 475.
        add("BlockChecksum", checked(c.family, [](ChecksummedFile& f) { f.crc = 0x1A2B3C4Du; }),
            head + "block checksum 0x1A2B3C4D stored, " + hex8(storedCrc(valid)) + " computed over bytes 60.." +
                std::to_string(56 + c.blockSize - 1),
            WFM_CHECK_BLOCK, WFM_RULE_BLOCK_CHECKSUM);
    }
    const auto add = [&](const std::string& rule, std::vector<uint8_t> image, const std::string& reason, int32_t stage,
                         int32_t number) {
        cases.push_back({"Tavik" + rule, std::move(image), reason, "Tavik", stage, number});
    };
    // The other three families have no lead-in and take the first two bytes, 02 FF, as their magic
    // 0xFF02. Tavik's own magic A6 A5 and header size 38 00 follow at byte 4.
    add("LeadIn", tavik([](TavikFile& f) { f.leadIn = 0xFFFFFF02u; }),
        "not a waveform file, it begins 02 FF FF FF A6 A5 38 00: Belvo, Corvel, Ulmar: magic 0xFF02, expected 0xA5A5; "
        "Tavik: lead-in 0xFFFFFF02, expected 0xFFFFFF01",
        WFM_CHECK_FOREIGN, WFM_RULE_LEAD_IN);
    // 58 bytes pass the common minimum of 56, so the length rule of the FileLength case does not
    // apply, but Tavik needs 60: a lead-in of 4 and a header of 56.
    add("HeaderShort", cut(tavik([](TavikFile&) {}), 58),
        "not a waveform file, it begins 01 FF FF FF A6 A5 38 00: Belvo, Corvel, Ulmar: magic 0xFF01, expected 0xA5A5; "
        "Tavik: file ends at byte 58, header needs 60",
        WFM_CHECK_FOREIGN, WFM_RULE_HEADER_SHORT);
    // The magic of the other families at byte 4 does not make the file theirs, as they look for it
    // at byte 0. A right lead-in with a wrong magic still counts as foreign.
    add("Magic", tavik([](TavikFile& f) { f.header.magic = 0xA5A5; }),
        "not a waveform file, it begins 01 FF FF FF A5 A5 38 00: Belvo, Corvel, Ulmar: magic 0xFF01, expected 0xA5A5; "
        "Tavik: magic 0xA5A5, expected 0xA5A6",
        WFM_CHECK_FOREIGN, WFM_RULE_MAGIC);
    add("HeaderSize", tavik([](TavikFile& f) { f.header.headerSize = 57; }),
        "Tavik header, header size 57, expected 56", WFM_CHECK_HEADER, WFM_RULE_HEADER_SIZE);
    // The reason shows four bytes of the model. The name has three letters, so the fourth is a
    // zero byte, printed as an escape. Lower case is not accepted.
    add("Model", tavik([](TavikFile& f) { f.header.model = "tvk"; }),
        "Tavik header, model begins \"tvk\\x00\", expected \"TVK\" or \"QTVK\"", WFM_CHECK_HEADER, WFM_RULE_MODEL);
    // Tavik's block ends at 280: 60 bytes of lead-in and header, 4 skipped bytes and a block of
    // 216.
    add("BlockShort", cut(tavik([](TavikFile&) {}), 200), "Tavik header, file ends at byte 200, block needs 280",
        WFM_CHECK_BLOCK, WFM_RULE_BLOCK_SHORT);
    // Inside the four bytes skipped before the block: the file's own end is named.
    add("BlockShortInTheGap", cut(tavik([](TavikFile&) {}), 62), "Tavik header, file ends at byte 62, block needs 280",
        WFM_CHECK_BLOCK, WFM_RULE_BLOCK_SHORT);
    add("BlockVersion", tavik([](TavikFile& f) { f.blockVersion = 0x0110; }),
        "Tavik header, block version 0x0110, expected 0x1001", WFM_CHECK_BLOCK, WFM_RULE_BLOCK_VERSION);
    add("BlockSize", tavik([](TavikFile& f) { f.blockSize = 420; }), "Tavik header, block size 420, expected 216",
        WFM_CHECK_BLOCK, WFM_RULE_BLOCK_SIZE);
    // At 40 bytes the length rule answers for all four families before any magic or lead-in is
    // compared, so they share one reason. The bytes are all 0x41, which lets the quoted start be
    // written out.
    add("FileLength", std::vector<uint8_t>(40, 0x41),
        "not a waveform file, it begins 41 41 41 41 41 41 41 41: Belvo, Corvel, Ulmar, Tavik: file is 40 bytes long, "
        "a header needs 56",
        WFM_CHECK_FOREIGN, WFM_RULE_FILE_LENGTH);
    return cases;
}

// One run of check over every broken file: each line names its rule, in the
// order given, and the exit status says some file was rejected.
TEST(CheckCommand, NamesTheBrokenRuleOfEveryFamily) {
    const std::vector<RuleCase> cases = ruleCases();
    TempDir dir;
    std::vector<std::string> args{"check"};
    std::string expected;
    // Arguments and expected lines grow in the same loop, so the comparison also fixes the order
    // of the output. The path that write returns is the start of the line check prints.
    for (const RuleCase& c : cases) {
        args.push_back(dir.write(c.image, c.name + ".wfm"));
        expected += args.back() + ": rejected: " + c.reason + "\n";
    }
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected);
    // Rejections are results, not errors of the tool: they belong on stdout, and stderr stays
    // empty.
    EXPECT_EQ(run.err, "");
}

// The counterpart of the broken files: the same builders with edits that do nothing must give
// status 0, which shows that the rejections come from the edits and not from the fixtures.
TEST(CheckCommand, SaysOkWithTheFamily) {
    TempDir dir;
    std::vector<std::string> args{"check"};
    std::string expected;
    for (Family family : allFamilies()) {
        const auto image =
            family == Family::Tavik ? tavik([](TavikFile&) {}) : checked(family, [](ChecksummedFile&) {});
        args.push_back(dir.write(image));
        expected += args.back() + ": ok, " + writer::familyName(family) + "\n";
    }
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// The built check library of a family, loaded as the host library loads it.
std::unique_ptr<host::CheckLibrary> checkLibrary(const std::string& family) {
    std::string error;
    auto library = host::CheckLibrary::load(libraryDir() + "/" + host::checkFileName(family), family, &error);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. A
    // failed load therefore returns null, and callers must assert the pointer before they use it.
    EXPECT_TRUE(library) << error;
    return library;
}

// The family's own library gives the stage and rule the tool ranks by.
TEST(CheckLibrary, GivesTheStageAndRuleOfEachBrokenFile) {
    // Each library is loaded once and serves all of its family's cases. The assertion in the loop
    // ends the test before a null entry could be used below.
    std::map<std::string, std::unique_ptr<host::CheckLibrary>> checks;
    for (Family family : allFamilies()) {
        checks[writer::familyName(family)] = checkLibrary(writer::familyName(family));
        ASSERT_TRUE(checks[writer::familyName(family)]);
    }
    TempDir dir;
    for (const RuleCase& c : ruleCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.image);
        // The text and the -1 are markers: if the call left either output alone, the comparisons
        // below would fail. The words themselves are not compared here, since the expected reason
        // is the tool's line, with family names the library does not add.
        char reason[256] = "unchanged";
        int32_t rule = -1;
        EXPECT_EQ(checks.at(c.family)->api().wfmCheckRule(path.c_str(), reason, sizeof reason, &rule), c.stage);
        EXPECT_EQ(rule, c.rule);
        EXPECT_NE(std::string(reason), "unchanged");
        // The call without a rule must give the same stage, also when the caller wants no reason
        // and passes a null buffer of size 0.
        EXPECT_EQ(checks.at(c.family)->api().wfmCheck(path.c_str(), nullptr, 0), c.stage);
    }
}

TEST(CheckLibrary, CutsTheReasonToTheBufferAndAlwaysEndsIt) {
    const auto belvo = checkLibrary("Belvo");
    ASSERT_TRUE(belvo);
    TempDir dir;
    const std::string path = dir.write(checked(Family::Belvo, [](ChecksummedFile& f) { f.header.formatVersion = 19; }));
    const wfmCheck_fn check = belvo->api().wfmCheck;
    char reason[8];
    std::memset(reason, 'x', sizeof reason);
    // The array has 8 bytes but the call is told 7, so six characters of "format version..." and
    // the terminator fit, and the last byte must keep its 'x'. With size 1 there is room for the
    // terminator alone.
    EXPECT_EQ(check(path.c_str(), reason, 7), WFM_CHECK_HEADER);
    EXPECT_STREQ(reason, "format");
    EXPECT_EQ(reason[7], 'x');
    EXPECT_EQ(check(path.c_str(), reason, 1), WFM_CHECK_HEADER);
    EXPECT_STREQ(reason, "");
    char accepted[16] = "unchanged";
    const std::string good = dir.write(checked(Family::Belvo, [](ChecksummedFile&) {}));
    // Acceptance must clear what the buffer held before, so a caller cannot take an old text for a
    // reason.
    EXPECT_EQ(check(good.c_str(), accepted, sizeof accepted), WFM_CHECK_ACCEPTED);
    EXPECT_STREQ(accepted, "");
    EXPECT_EQ(check(nullptr, accepted, sizeof accepted), WFM_CHECK_UNOPENED);
    EXPECT_STREQ(accepted, "no path given");
}

TEST(CheckLibrary, ReportsTheStoredFieldsOfAnAcceptedFile) {
    const auto belvo = checkLibrary("Belvo");
    const auto tavikChecks = checkLibrary("Tavik");
    const auto corvel = checkLibrary("Corvel");
    ASSERT_TRUE(belvo && tavikChecks && corvel);
    TempDir dir;
    // A split capture keeps its samples in splitCapture and leaves both channels' own lists empty.
    // The mask 0x0103 has a bit above the two channels, and the reported bitmap must be 3. The
    // scales and offsets are exact binary fractions, so they can be compared with ==.
    const std::string split = dir.write(checked(Family::Belvo, [](ChecksummedFile& f) {
        f.channels[0] = {0.75f, -0.125f, 0, {}};
        f.channels[1] = {3.0f, 0.5f, 0, {}};
        f.splitCapture = patternSamples(9);
        f.channelMask = 0x0103;
    }));
    WfmStoredFields belvoFields;
    ASSERT_EQ(belvo->storedFields(split, belvoFields), WFM_CHECK_ACCEPTED);
    const WfmStoredFields* fields = &belvoFields;
    EXPECT_EQ(fields->channelBitmap, 3u);
    EXPECT_EQ(fields->channelCount, 2);
    EXPECT_EQ(fields->splitStorage, 1);
    EXPECT_EQ(fields->scale[0], 0.75f);
    EXPECT_EQ(fields->offset[0], -0.125f);
    EXPECT_EQ(fields->scale[1], 3.0f);
    EXPECT_EQ(fields->offset[1], 0.5f);

    const std::string four = dir.write(tavik([](TavikFile& f) {
        // Each slot gets its own values, so a mixed-up index shows: for k = 3 the scale is 1 + 3 =
        // 4 and the offset 0.5 * 3 = 1.5.
        for (std::size_t k = 0; k < 4; ++k) f.channels[k] = {1.0f + k, 0.5f * k, 0, patternSamples(10)};
    }));
    WfmStoredFields tavikStored;
    ASSERT_EQ(tavikChecks->storedFields(four, tavikStored), WFM_CHECK_ACCEPTED);
    const WfmStoredFields* tavikFields = &tavikStored;
    EXPECT_EQ(tavikFields->splitStorage, 0);
    EXPECT_EQ(tavikFields->scale[3], 4.0f);
    EXPECT_EQ(tavikFields->offset[3], 1.5f);
    std::string reason;
    WfmStoredFields corvelFields;
    // A Tavik file begins 01 FF, which Corvel reads as magic 0xFF01. The library's reason is the
    // bare rule text, without the family names the tool puts before it.
    EXPECT_EQ(corvel->storedFields(four, corvelFields, &reason), WFM_CHECK_FOREIGN);
    EXPECT_EQ(reason, "magic 0xFF01, expected 0xA5A5");
}

TEST(CheckLibrary, GivesEachFamilysFacts) {
    struct Expected {
        const char* family;
        int32_t channels, levels, checksummed, leadIn;
        uint32_t magic;
    };
    for (const Expected& e : {Expected{"Belvo", 2, 25, 1, 0, 0xA5A5}, Expected{"Corvel", 4, 32, 1, 0, 0xA5A5},
                              Expected{"Ulmar", 4, 32, 1, 0, 0xA5A5}, Expected{"Tavik", 4, 25, 0, 1, 0xA5A6}}) {
        SCOPED_TRACE(e.family);
        std::string error;
        // Opened as a plain shared library, so that the test can call the exported functions
        // itself with sizes of its own choosing.
        const auto library = host::SharedLibrary::open(libraryDir() + "/" + host::checkFileName(e.family), &error);
        ASSERT_TRUE(library) << error;
        wfmFamilyFacts_fn facts_of = nullptr;
        ASSERT_TRUE(library->resolve(facts_of, "wfmFamilyFacts", &error)) << error;
        WfmFamilyFacts facts{};
        // The caller states its room in size before the call, and the library must leave that
        // value as it is for a full struct.
        facts.size = sizeof facts;
        ASSERT_EQ(facts_of(&facts), 0);
        EXPECT_EQ(facts.size, sizeof facts);
        EXPECT_STREQ(facts.name, e.family);
        EXPECT_EQ(facts.channelCount, e.channels);
        EXPECT_EQ(facts.levelsPerDiv, e.levels);
        EXPECT_EQ(facts.checksummed, e.checksummed);
        EXPECT_EQ(facts.hasLeadIn, e.leadIn);
        EXPECT_EQ(facts.magic, e.magic);
        // A caller that knows only the first version's fields gets those and
        // nothing written behind them; fewer bytes, or none, are refused.
        constexpr uint32_t kFirst = offsetof(WfmFamilyFacts, hasLeadIn);
        WfmFamilyFacts first{};
        // The fill shows what the library leaves alone: hasLeadIn, the first field past kFirst,
        // must still read 0x5A5A5A5A. The size is set after the fill, which would overwrite it.
        std::memset(&first, 0x5A, sizeof first);
        first.size = kFirst;
        ASSERT_EQ(facts_of(&first), 0);
        EXPECT_EQ(first.size, kFirst);
        EXPECT_STREQ(first.name, e.family);
        EXPECT_EQ(first.hasLeadIn, 0x5A5A5A5A);
        WfmFamilyFacts small{};
        small.size = kFirst - 1;
        EXPECT_EQ(facts_of(&small), -1);
        EXPECT_EQ(facts_of(nullptr), -1);
        // The stored fields refuse a struct too small to hold them.
        wfmStoredFields_fn stored_of = nullptr;
        ASSERT_TRUE(library->resolve(stored_of, "wfmStoredFields", &error)) << error;
        WfmStoredFields fields{};
        char reason[64];
        // The struct is zeroed and states no size. The path does not exist either, yet the reason
        // speaks of room, so the struct is checked before the file is opened.
        EXPECT_EQ(stored_of("/nonexistent", &fields, reason, sizeof reason), WFM_CHECK_UNOPENED);
        EXPECT_STREQ(reason, "no room for the stored fields");
    }
}

// The stored fields from the block's bytes, as a host reads them with the
// file's start, are those the check library reads from the file, for a split
// capture and every family; a block cut short is refused.
TEST(CheckLibrary, StoredFieldsOfTheBlockAreThoseOfTheFile) {
    ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.channels[0].scale = 0.5f;
    split.channels[1].offset = -1.25f;
    split.splitCapture = patternSamples(1000, 3);
    TavikFile tavik = writer::makeTavik();
    // Only channels 1 and 3 are filled, with different values, so fields read from a neighbouring
    // slot would not match. The local name tavik hides the helper function here.
    tavik.channels[1] = {2.5f, 0.75f, 1, patternSamples(100, 4)};
    tavik.channels[3] = {0.1f, -3.0f, 0, patternSamples(100, 5)};
    ChecksummedFile ulmar = writer::makeChecksummed(Family::Ulmar);
    ulmar.channels[2] = {7.0f, 1.5f, 0, patternSamples(100, 6)};
    const std::vector<std::pair<Family, std::vector<uint8_t>>> images{{Family::Belvo, writer::build(split)},
                                                                      {Family::Tavik, writer::build(tavik)},
                                                                      {Family::Ulmar, writer::build(ulmar)}};
    TempDir dir;
    for (const auto& [family, image] : images) {
        SCOPED_TRACE(writer::familyName(family));
        std::string error;
        const auto library =
            host::CheckLibrary::load(libraryDir() + "/" + host::checkFileName(writer::familyName(family)),
                                     writer::familyName(family), &error);
        ASSERT_TRUE(library) << error;
        const std::string path = dir.write(image, "capture.wfm");
        WfmStoredFields byPath{};
        ASSERT_EQ(library->storedFields(path, byPath), WFM_CHECK_ACCEPTED);
        const uint32_t offset = library->facts().blockOffset, size = library->facts().blockSize;
        // Position and size come from the library's own facts. The sum is made in size_t so that
        // it cannot wrap at 32 bits, and it must lie inside the image before a pointer into it is
        // formed.
        ASSERT_LE(std::size_t{offset} + size, image.size());
        WfmStoredFields byBlock{};
        ASSERT_TRUE(library->storedFieldsOfBlock(image.data() + offset, size, byBlock));
        // Compares the whole structs byte by byte, padding included, which is why both start
        // zeroed.
        EXPECT_EQ(std::memcmp(&byBlock, &byPath, sizeof byPath), 0);
        EXPECT_FALSE(library->storedFieldsOfBlock(image.data() + offset, size - 1, byBlock));
    }
}

// Files no family can even open: the reason is the file layer's; a held
// file is busy, which a rejected file in the same run outweighs.
TEST(CheckCommand, NamesWhyAFileCannotBeOpened) {
    TempDir dir;
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so check has to
    // refuse the file rather than wait on it.
    const std::string fifo = dir.path() + "/fifo.wfm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string held = dir.write(checked(Family::Corvel, [](ChecksummedFile&) {}));
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open of the file, so the tool's own open of the same path conflicts
    // with it. It lasts until fd is closed, which is why the close comes only after the run.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const ProgramRun run = runTool({"check", fifo, held});
    ::close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              fifo + ": rejected: not a regular file\n" + held + ": busy: held open by another open of the file\n");
}

}  // namespace
}  // namespace ostrel::test
