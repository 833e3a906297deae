/*
 * Predicts from the bytes of a file alone what a loader must answer, without calling any loader
 * code. modelFile applies the family's acceptance checks in order and returns early, before opens
 * is set, when one fails. For an accepted file it fills a ChannelModel for each channel that
 * opens, with the reader kind, offsets, length and raw scaling fields. modelRead, modelSeek and
 * the value functions then work from that ChannelModel, and reads also need the same bytes passed
 * again. Nothing is kept between calls, so the caller tracks the read position.
 */
#include "fuzz/oracle.h"

#include <cmath>
#include <cstring>

namespace ostrel::fuzz {
namespace {

// Every offset below is a file offset, as a reader of a hex dump sees it.
struct ChecksummedRules {
    const char* mainPrefix;
    const char* secondPrefix;  // or null
    uint16_t formatVersion;
    std::size_t blockSize;
    int32_t channelCount;
    int32_t levelsPerDiv;
    // Counted from the start of the file, so each is 56 more than in a layout table that counts
    // from the block: Ulmar's sampleRate at 40 is 96 here.
    std::size_t sampleRate, timeMode, timeOffset, channelInfo, originSpan, pointCount;
};

// The values follow the order of the struct's fields; the last six are offsets of the same type,
// so a swap would compile unnoticed.
constexpr ChecksummedRules kBelvo{"BLV", "QBLV", 20, 420, 2, 25, 96, 100, 112, 120, 244, 252};
constexpr ChecksummedRules kCorvel{"CRV", "QCRV", 24, 416, 4, 32, 100, 104, 116, 124, 260, 268};
constexpr ChecksummedRules kUlmar{"ULM", nullptr, 13, 360, 4, 32, 96, 100, 112, 120, 244, 252};

constexpr std::size_t kHeaderLength = 56;
constexpr std::size_t kChannelMaskAt = 64;  // every checksummed family
constexpr std::size_t kDataOffsetAt = 68;   // of channel 0, then every 4 bytes
constexpr std::size_t kChannelInfoLength = 28;
// A bit in the channel mask that has this meaning for Belvo only; elsewhere it is an ordinary high
// bit.
constexpr uint16_t kSplitStorage = 0x0100;

constexpr std::size_t kTavikHeaderAt = 4;
// The block is 216 bytes long and starts at 64, after the 4-byte lead-in and the 60 - 4 = 56 bytes
// of header.
constexpr std::size_t kTavikBlockEnd = 280;
constexpr std::size_t kTavikMaskAt = 88;
constexpr std::size_t kTavikDataBaseAt = 92;
constexpr std::size_t kTavikTimeModeAt = 115;
constexpr std::size_t kTavikMemoryDepthAt = 116;
constexpr std::size_t kTavikGigaRateAt = 120;
constexpr std::size_t kTavikChannelInfoAt = 124;
constexpr std::size_t kTavikTimeOffsetAt = 72;

// The default also catches Tavik, which has no such rules, so callers must sort Tavik out first.
const ChecksummedRules& rulesOf(Family family) {
    switch (family) {
        case Family::Corvel: return kCorvel;
        case Family::Ulmar: return kUlmar;
        default: return kBelvo;
    }
}

// Reads little-endian, from the highest byte down: bytes 38 00 give 56. It takes at most 4 bytes
// and checks no bounds, so the size must be tested before the call.
uint32_t le(const uint8_t* data, std::size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<std::size_t>(i)];
    return value;
}

float f32(const uint8_t* data, std::size_t at) {
    const uint32_t bits = le(data, at, 4);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int64_t i64(const uint8_t* data, std::size_t at) {
    // The halves are joined as unsigned and converted last, so the top bit becomes the sign: eight
    // FF bytes give -1.
    return static_cast<int64_t>(static_cast<uint64_t>(le(data, at, 4)) |
                                (static_cast<uint64_t>(le(data, at + 4, 4)) << 32));
}

bool startsWith(const uint8_t* model, const char* prefix) {
    // A family without a second prefix passes null, which must match nothing.
    if (prefix == nullptr) return false;
    // Only the prefix is compared, so ULMX passes for ULM.
    for (std::size_t i = 0; prefix[i] != '\0'; ++i)
        if (model[i] != static_cast<uint8_t>(prefix[i])) return false;
    return true;
}

void takeChannelInfo(ChannelModel& c, const uint8_t* data, std::size_t at) {
    c.scale = f32(data, at + 8);
    c.offset = f32(data, at + 12);
    c.unit = data[at + 17];
}

FileModel modelChecksummed(Family family, const uint8_t* data, std::size_t size) {
    const ChecksummedRules& r = rulesOf(family);
    FileModel file;
    // Each size test stands before the reads it protects, because the field readers check nothing.
    if (size < kHeaderLength) return file;
    if (le(data, 0, 2) != 0xA5A5 || le(data, 2, 2) != 56) return file;
    if (!startsWith(data + 4, r.mainPrefix) && !startsWith(data + 4, r.secondPrefix)) return file;
    if (le(data, 46, 2) != r.formatVersion) return file;
    const std::size_t blockEnd = kHeaderLength + r.blockSize;
    if (size < blockEnd) return file;
    if (le(data, 62, 2) != 1 || le(data, 60, 2) != r.blockSize) return file;
    // The checksum covers the block without its own first four bytes: for Ulmar 416 - 60 = 356
    // bytes from offset 60.
    if (le(data, 56, 4) != modelCrc32(data + 60, blockEnd - 60)) return file;
    file.opens = true;

    const auto mask = static_cast<uint16_t>(le(data, kChannelMaskAt, 2));
    const bool split = family == Family::Belvo && (mask & kSplitStorage) != 0;
    // A split file reports only its two channel bits, while other files report the mask whole,
    // high bits included.
    file.bitmap = split ? (mask & 3u) : mask;
    for (int32_t n = 0; n < r.channelCount; ++n) {
        if (((file.bitmap >> n) & 1u) == 0) continue;
        // The array starts at the first channel number asked for, which is -1, so channel 0 has
        // index 1.
        ChannelModel& c = file.channels[static_cast<std::size_t>(n - kFirstChannelAsked)];
        c.opens = true;
        c.kind = split ? ReaderKind::Split : ReaderKind::Plain;
        c.dataOffset = le(data, kDataOffsetAt + 4 * static_cast<std::size_t>(n), 4);
        c.evenOffset = le(data, kDataOffsetAt, 4);
        c.oddOffset = le(data, kDataOffsetAt + 4, 4);
        // Taken as signed and not checked: with -5 the channel still opens, but every read is
        // empty and every seek is refused.
        c.length = static_cast<int32_t>(le(data, r.pointCount, 4));
        c.levelsPerDiv = r.levelsPerDiv;
        takeChannelInfo(c, data, r.channelInfo + kChannelInfoLength * static_cast<std::size_t>(n));
        c.sampleRate = f32(data, r.sampleRate);
        c.timeMode = static_cast<uint16_t>(le(data, r.timeMode, 2));
        c.timeOffset = i64(data, r.timeOffset);
        c.originSpan = static_cast<int32_t>(le(data, r.originSpan, 4));
    }
    return file;
}

FileModel modelTavik(const uint8_t* data, std::size_t size) {
    FileModel file;
    // The length test is against 56, not the 60 bytes of lead-in and header.
    if (size < kHeaderLength || size < kTavikHeaderAt + kHeaderLength) return file;
    if (le(data, 0, 4) != 0xFFFFFF01u) return file;
    if (le(data, 4, 2) != 0xA5A6 || le(data, 6, 2) != 56) return file;
    if (!startsWith(data + 8, "TVK") && !startsWith(data + 8, "QTVK")) return file;
    if (size < kTavikBlockEnd) return file;
    if (le(data, 86, 2) != 0x1001 || le(data, 84, 2) != 216) return file;
    file.opens = true;

    const uint32_t mask = le(data, kTavikMaskAt, 4);
    file.bitmap = mask;
    std::vector<int32_t> stored;  // ascending channel numbers
    for (int32_t k = 0; k < 4; ++k)
        if ((mask >> k) & 1u) stored.push_back(k);
    // Three stored channels still use groups of four bytes, with one byte unused.
    const uint32_t packed = stored.size() == 3 ? 4 : static_cast<uint32_t>(stored.size());
    const uint32_t depth = le(data, kTavikMemoryDepthAt, 4);
    // Below the 512-byte reserve the file is taken to hold no samples.
    const uint32_t points = (packed == 0 || depth < 512) ? 0 : (depth - 512) / packed;
    // A count of 0, or one above INT32_MAX, opens no channel, yet the file itself is accepted and
    // its bitmap reported.
    if (static_cast<int32_t>(points) <= 0) return file;

    for (int32_t k : stored) {
        ChannelModel& c = file.channels[static_cast<std::size_t>(k - kFirstChannelAsked)];
        uint32_t bytePosition = 0;
        if (packed == 2) bytePosition = k == stored[0] ? 1 : 0;  // the higher channel's byte comes first
        // In a four-byte group the place depends on the channel number alone: channels 0, 1 and 3
        // use bytes 3, 2 and 0, and byte 1 stays unused.
        if (packed == 4) bytePosition = static_cast<uint32_t>(3 - k);
        c.opens = true;
        c.kind = ReaderKind::Strided;
        c.stride = packed;
        c.dataOffset =
            static_cast<uint64_t>(le(data, kTavikDataBaseAt + 4 * static_cast<std::size_t>(k), 4)) + bytePosition;
        c.length = static_cast<int32_t>(points);
        c.levelsPerDiv = 25;
        takeChannelInfo(c, data, kTavikChannelInfoAt + kChannelInfoLength * static_cast<std::size_t>(k));
        // Exact in double, since 24 significant bits times the 21 of 1e9 need at most 45; the only
        // rounding is the cast to float.
        const double product = static_cast<double>(f32(data, kTavikGigaRateAt)) * 1e9;
        c.sampleRate = static_cast<float>(product);
        c.timeMode = data[kTavikTimeModeAt];
        c.timeOffset = i64(data, kTavikTimeOffsetAt);
        c.originSpan = c.length;
    }
    return file;
}

// The file offset of sample s, whatever the reader kind.
uint64_t sampleOffset(const ChannelModel& c, int64_t s) {
    const auto index = static_cast<uint64_t>(s);
    switch (c.kind) {
        // Samples alternate between the areas: sample 4 is at evenOffset + 2, sample 5 at
        // oddOffset + 2.
        case ReaderKind::Split: return s % 2 == 0 ? c.evenOffset + index / 2 : c.oddOffset + index / 2;
        // One group per sample: with offset 283 and stride 4, sample 3 is at 295.
        case ReaderKind::Strided: return c.dataOffset + c.stride * index;
        case ReaderKind::Plain: break;
    }
    return c.dataOffset + index;
}

}  // namespace

const char* familyName(Family family) noexcept {
    switch (family) {
        case Family::Belvo: return "Belvo";
        case Family::Corvel: return "Corvel";
        case Family::Ulmar: return "Ulmar";
        case Family::Tavik: return "Tavik";
    }
    return "?";
}

// A size of 0 tells the caller that the family has no checksum to repair.
std::size_t checksummedBlockSize(Family family) noexcept {
    return family == Family::Tavik ? 0 : rulesOf(family).blockSize;
}

uint32_t modelCrc32(const uint8_t* data, std::size_t size) noexcept {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Shifts out one bit at a time; 0 - (crc & 1) is all ones when that bit was set and 0
        // otherwise, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

FileModel modelFile(Family family, const uint8_t* data, std::size_t size) {
    return family == Family::Tavik ? modelTavik(data, size) : modelChecksummed(family, data, size);
}

std::vector<uint8_t> modelRead(const ChannelModel& c, const uint8_t* data, std::size_t size, int32_t position,
                               int32_t count) {
    std::vector<uint8_t> out;
    const int64_t left = static_cast<int64_t>(c.length) - position;
    // A negative count, or a position past the end, makes n zero or less and the result empty.
    const int64_t n = count < left ? count : left;
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t at = sampleOffset(c, position + i);
        if (at >= size) {
            // A split read delivers all or nothing; the others stop at the end.
            if (c.kind == ReaderKind::Split) out.clear();
            break;
        }
        out.push_back(data[at]);
    }
    return out;
}

// Returns the new position or -1 and changes nothing itself. The sums are made in 64 bits so that
// extreme offsets cannot overflow.
int64_t modelSeek(const ChannelModel& c, int32_t position, int32_t offset, int32_t origin) {
    int64_t target;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = static_cast<int64_t>(position) + offset;
    else if (origin == 2)
        target = static_cast<int64_t>(c.length) - 1 + offset;
    else
        return -1;
    // The end position is not a valid target: with length 10, origin 2 and offset 0 give 9, but
    // offset 1 gives 10 and is refused.
    return target >= 0 && target < c.length ? target : -1;
}

int32_t modelYOr(const ChannelModel& c) {
    const double q =
        (static_cast<double>(c.levelsPerDiv) * static_cast<double>(c.offset)) / static_cast<double>(c.scale);
    // A scale of 0 leads here, as an infinity or, when the offset is 0 too, as a NaN.
    if (std::isnan(q) || std::isinf(q)) return 0;
    const double t = std::trunc(q);
    // The bounds differ because -2^63 fits a signed 64-bit integer and 2^63 does not; converting a
    // value outside them would be undefined.
    if (t >= 0x1p63 || t < -0x1p63) return 0;
    // Keeps the low 32 bits instead of clamping: 4294967301 becomes 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)) & 0xFFFFFFFFu));
}

double modelYInc(const ChannelModel& c) { return static_cast<double>(c.scale) / static_cast<double>(c.levelsPerDiv); }

double modelXInc(const ChannelModel& c) { return 1.0 / static_cast<double>(c.sampleRate); }

double modelXOr(const ChannelModel& c) {
    const double xInc = modelXInc(c);
    if (c.timeMode == 0 || c.timeMode == 1) {
        const uint32_t unitBits = 0x2B8CBCCCu;  // 1e-12 as float32
        float unit;
        // Uses the float32 nearest to 1e-12, widened to double. A double 1e-12 differs in its low
        // bits, and the fuzzer compares results bit for bit.
        std::memcpy(&unit, &unitBits, sizeof unit);
        // Half the span is taken off the offset: with offset 0, an increment of 1e-9 and a span of
        // 1000 the result is about -5e-7. The order of the operations matters for the last bit.
        return static_cast<double>(c.timeOffset) * static_cast<double>(unit) -
               (xInc * static_cast<double>(c.originSpan)) * 0.5;
    }
    // Here the whole length lies before zero and timeOffset is ignored; modes above 2 give 0.
    if (c.timeMode == 2) return xInc * -static_cast<double>(c.length);
    return 0.0;
}

}  // namespace ostrel::fuzz
