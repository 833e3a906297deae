/*
 * Builds oscilloscope waveform files in memory as byte images and writes them to disk. A caller
 * takes a description with family defaults, fills in samples and settings, passes it to build and
 * hands the image to writeFile. Belvo, Corvel and Ulmar share one table-driven layout with a
 * checksummed block and a separate sample area per channel, while Tavik has its own layout,
 * interleaved samples and no checksum. Optional fields in a description override values that build
 * would otherwise derive, so an image can be made to disagree with its own samples.
 */
#include "writer/wfm_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/bytes.h"
#include "core/channel.h"
#include "core/header.h"
#include "formats/belvo/belvo_layout.h"
#include "formats/corvel/corvel_layout.h"
#include "formats/tavik/packing.h"
#include "formats/tavik/tavik_layout.h"
#include "formats/ulmar/ulmar_layout.h"
#include "ostrel/ostrel_misc.h"

namespace ostrel::writer {
namespace {

// Tavik has no ChecksummedLayout, so it throws here, and so do makeChecksummed, build and
// sealChecksum when given that family.
const ChecksummedLayout& layoutOf(Family family) {
    switch (family) {
        case Family::Belvo: return belvo::kLayout;
        case Family::Corvel: return corvel::kLayout;
        case Family::Ulmar: return ulmar::kLayout;
        case Family::Tavik: break;
    }
    throw std::invalid_argument("not a checksummed family");
}

// The header starts at byte 0 in checksummed files and at byte 4 in Tavik files, after the
// lead-in. The model is cut to the room before the format version. A shorter one gets no
// terminator, so the bytes after it keep the image's fill value.
void putHeader(std::vector<uint8_t>& image, std::size_t at, const Header& h) {
    storeU16(&image[at + header::kMagic], h.magic);
    storeU16(&image[at + header::kHeaderSize], h.headerSize);
    const std::size_t room = header::kFormatVersion - header::kModel;
    std::copy_n(h.model.begin(), std::min(h.model.size(), room),
                image.begin() + static_cast<long>(at + header::kModel));
    storeU16(&image[at + header::kFormatVersion], h.formatVersion);
}

// Sets only bytes 8 to 15 and byte 17 of the 28-byte record; the rest keep the fill value.
void putChannelInfo(uint8_t* record, const Channel& c) {
    storeF32(record + 8, c.scale);
    storeF32(record + 12, c.offset);
    record[17] = c.unit;
}

// Grows the image with zeros when the run ends past it: 10 bytes at 100 in a 50-byte image give
// 110 bytes, with 50 to 99 zero. Bytes already there are overwritten.
void place(std::vector<uint8_t>& image, uint64_t at, const uint8_t* bytes, std::size_t count) {
    // Without this, an empty channel with a far offset would still stretch the image.
    if (count == 0) return;
    if (at + count > image.size()) image.resize(at + count, 0);
    std::copy_n(bytes, count, image.begin() + static_cast<long>(at));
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

// Accepts the exact name or its all-lowercase form, so "Belvo" and "belvo" match but "BELVO" does
// not.
std::optional<Family> familyFromName(const std::string& name) noexcept {
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar, Family::Tavik}) {
        std::string lower = familyName(family);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == familyName(family) || name == lower) return family;
    }
    return std::nullopt;
}

FamilyConstants familyConstants(Family family) {
    // Tavik must be answered before layoutOf is reached, since that throws for it.
    if (family == Family::Tavik) return {tavik::kChannelCount, tavik::kLevelsPerDiv, kRefLevel};
    const auto& layout = layoutOf(family);
    return {layout.channelCount, layout.levelsPerDiv, kRefLevel};
}

// Sets one low bit per channel beside the split flag: 2 channels give (1 << 2) - 1 = 3. The count
// must be from 0 to 31 for the shift to be defined, and only the low 16 bits survive the cast.
uint16_t splitChannelMask(int32_t channels) noexcept {
    return static_cast<uint16_t>(belvo::kSplitStorage | ((1u << channels) - 1u));
}

ChecksummedFile makeChecksummed(Family family) {
    const ChecksummedLayout& layout = layoutOf(family);
    ChecksummedFile file;
    file.family = family;
    file.header.magic = layout.magic;
    file.header.model = std::string(layout.mainPrefix) + "1000";
    file.header.formatVersion = layout.formatVersion;
    // This is only the value stored in the size field; build takes the real block length from the
    // layout, so changing it does not move the samples.
    file.blockSize = static_cast<uint16_t>(layout.blockSize);
    file.blockVersion = layout.blockVersion;
    return file;
}

TavikFile makeTavik() {
    TavikFile file;
    file.header.magic = tavik::kMagic;
    file.header.model = std::string(tavik::kMainPrefix) + "1000";
    file.header.formatVersion = 1;
    return file;
}

std::vector<uint8_t> build(const ChecksummedFile& file) {
    // areas and offsets hold four entries, so a layout's channelCount must not exceed 4.
    const ChecksummedLayout& layout = layoutOf(file.family);
    const std::size_t blockAt = kChecksummedBlockFileOffset;
    const std::size_t dataStart = blockAt + layout.blockSize;
    std::vector<uint8_t> image(dataStart, file.fill);
    putHeader(image, 0, file.header);
    uint8_t* block = &image[blockAt];
    const auto channels = static_cast<std::size_t>(layout.channelCount);
    const bool split = file.splitCapture.has_value();

    // The sample areas: one run per channel, or the split halves in 0 and 1.
    std::array<std::vector<uint8_t>, 4> areas;
    std::size_t points = 0;
    uint16_t mask = 0;
    if (split) {
        const std::vector<uint8_t>& capture = *file.splitCapture;
        // Even-indexed samples go to area 0 and odd ones to area 1, so a capture of 5 puts samples
        // 0, 2, 4 in the first and 1, 3 in the second. The point count stays 5, the length of the
        // whole capture.
        for (std::size_t i = 0; i < capture.size(); ++i) areas[i % 2].push_back(capture[i]);
        points = capture.size();
        mask = belvo::kSplitStorage | 0x0001;
    } else {
        for (std::size_t n = 0; n < channels; ++n) {
            areas[n] = file.channels[n].samples;
            points = std::max(points, areas[n].size());
            if (!areas[n].empty()) mask = static_cast<uint16_t>(mask | (1u << n));
        }
    }
    std::array<uint32_t, 4> offsets{};
    uint64_t next = dataStart;
    for (std::size_t n = 0; n < channels; ++n) {
        // An overridden offset does not advance next. If channel 0 has 100 samples and channel 1
        // is overridden, channel 2 defaults to dataStart + 100. An empty channel gets the same
        // offset as the channel after it.
        offsets[n] = file.dataOffset[n].value_or(static_cast<uint32_t>(next));
        if (!file.dataOffset[n]) next += areas[n].size();
    }

    storeU16(block + layout.blockSizeField, file.blockSize);
    storeU16(block + layout.blockVersionField, file.blockVersion);
    storeU16(block + layout.channelMask, file.channelMask.value_or(mask));
    for (std::size_t n = 0; n < channels; ++n) storeU32(block + layout.dataOffset + 4 * n, offsets[n]);
    storeF32(block + layout.sampleRate, file.timeBase.sampleRate);
    storeU16(block + layout.timeMode, file.timeBase.timeMode);
    storeU32(block + layout.timeAux1, file.timeBase.timeAux1);
    storeU32(block + layout.timeAux2, file.timeBase.timeAux2);
    storeU64(block + layout.timeOffset, static_cast<uint64_t>(file.timeBase.timeOffset));
    for (std::size_t n = 0; n < channels; ++n) putChannelInfo(block + layout.channelInfo + 28 * n, file.channels[n]);
    storeU32(block + layout.originSpan, static_cast<uint32_t>(file.timeBase.originSpan));
    storeU32(block + layout.pointCount, static_cast<uint32_t>(file.pointCount.value_or(static_cast<int32_t>(points))));

    // Block fields must be stored before this, because place can reallocate the image and leave
    // block dangling. Where overridden offsets overlap, the higher channel wins.
    for (std::size_t n = 0; n < channels; ++n) place(image, offsets[n], areas[n].data(), areas[n].size());
    image.resize(std::max<std::size_t>(image.size(), dataStart));
    // Comes after the samples, since an overridden offset may put some inside the block that the
    // checksum covers. A given crc is stored as it is.
    if (file.crc)
        storeU32(&image[blockAt + layout.crc], *file.crc);
    else
        sealChecksum(image, file.family);
    return image;
}

std::vector<uint8_t> build(const TavikFile& file) {
    constexpr std::size_t blockAt = tavik::kBlockFileOffset;
    const std::size_t dataStart = blockAt + tavik::kBlockSize;
    std::vector<uint8_t> image(dataStart, file.fill);
    storeU32(&image[0], file.leadIn);
    putHeader(image, 4, file.header);
    std::copy(file.gap.begin(), file.gap.end(), image.begin() + tavik::kHeaderEnd);
    uint8_t* block = &image[blockAt];

    uint32_t stored = 0;
    std::size_t points = 0;
    for (std::size_t n = 0; n < 4; ++n) {
        if (file.channels[n].samples.empty()) continue;
        stored |= 1u << n;
        // Counts every channel with samples, even one that an overriding mask later leaves out.
        points = std::max(points, file.channels[n].samples.size());
    }
    // The mask decides the packing as well as the stored field, so an override changes the stride
    // and which channels are written. By default, samples in channels 0 and 2 give 1 | 4 = 5.
    const uint32_t mask = file.channelMask.value_or(stored);
    const int32_t packed = tavik::packedChannelCount(mask);
    const auto stride = static_cast<std::size_t>(tavik::groupStride(mask));

    storeU32(block + tavik::kTimeAux1, file.timeAux1);
    storeU32(block + tavik::kTimeAux2, file.timeAux2);
    storeU64(block + tavik::kTimeOffset, static_cast<uint64_t>(file.timeOffset));
    storeU16(block + tavik::kBlockSizeField, file.blockSize);
    storeU16(block + tavik::kBlockVersionField, file.blockVersion);
    storeU32(block + tavik::kChannelMask, mask);
    for (std::size_t n = 0; n < 4; ++n)
        storeU32(block + tavik::kDataBase + 4 * n, file.dataBase[n].value_or(static_cast<uint32_t>(dataStart)));
    block[tavik::kTimeMode] = file.timeMode;
    // By default this is the reserve plus one point per packed channel, so 4 packed channels of
    // 1000 points add 4000.
    storeU32(block + tavik::kMemoryDepth,
             file.memoryDepth.value_or(tavik::kDepthReserve +
                                       static_cast<uint32_t>(packed) * static_cast<uint32_t>(points)));
    storeF32(block + tavik::kGigaSampleRate, file.gigaSampleRate);
    for (std::size_t n = 0; n < 4; ++n) putChannelInfo(block + tavik::kChannelInfo + 28 * n, file.channels[n]);

    // Group i holds sample i of every stored channel at its byte position;
    // a channel shorter than the others is padded with zeros.
    for (std::size_t n = 0; n < 4; ++n) {
        // A channel marked in the mask but without samples is skipped, so its positions are not
        // zeroed as a short channel's tail is.
        if (!(mask & (1u << n)) || file.channels[n].samples.empty()) continue;
        const uint64_t base = file.dataBase[n].value_or(static_cast<uint32_t>(dataStart)) +
                              tavik::bytePosition(mask, static_cast<int32_t>(n));
        // Taking the byte position off again makes the end cover whole groups. With stride 4, 3
        // points and position 1, bytes 1, 5 and 9 past the data base are written and the image
        // reaches 12 past it. Resizing fills only new bytes, so channels written earlier survive.
        const std::size_t end = base + stride * points - tavik::bytePosition(mask, static_cast<int32_t>(n));
        if (image.size() < end) image.resize(end, file.unusedGroupByte);
        const std::vector<uint8_t>& samples = file.channels[n].samples;
        for (std::size_t i = 0; i < points; ++i) image[base + stride * i] = i < samples.size() ? samples[i] : 0;
    }
    return image;
}

// The CRC covers the block from its fifth byte to its end, not the file header or the samples
// after the block. Call it again after changing any covered byte of a built image.
void sealChecksum(std::vector<uint8_t>& image, Family family) {
    const ChecksummedLayout& layout = layoutOf(family);
    const std::size_t blockAt = kChecksummedBlockFileOffset;
    if (image.size() < blockAt + layout.blockSize) throw std::invalid_argument("image shorter than its block");
    uint8_t* block = &image[blockAt];
    storeU32(block + layout.crc, GetCRC32(block + 4, layout.blockSize - 4));
}

// Opening truncates an existing file, so a failed write can leave a partial one behind. Failures
// are reported as false, not thrown.
bool writeFile(const std::string& path, const std::vector<uint8_t>& image) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    // An empty image has no data pointer, which fwrite must not be given.
    const bool written = image.empty() || std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may only reach the disk, and fail, at this point.
    return std::fclose(out) == 0 && written;
}

}  // namespace ostrel::writer
