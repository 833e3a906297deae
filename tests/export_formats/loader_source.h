// The codes of a waveform file's channels as the loaders deliver them, served
// to the export writers as a host serves them: chSeek, then chRead a piece.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/export_formats/export_writer.h"

namespace ostrel::test {

class LoaderSource : public export_formats::SampleSource {
public:
    // Opens the file and its channels (numbers 0..3) over [first, first + count),
    // each channel's count cut at its end.
    LoaderSource(Family family, const std::string& path, const std::vector<int32_t>& channels, int64_t first,
                 int64_t count)
        : file_(family, path) {
        if (!file_) throw std::runtime_error("the loader refuses " + path);
        description_.family = writer::familyName(family);
        description_.sourceFile = path;
        description_.first = first;
        for (int32_t n : channels) {
            channels_.push_back(std::make_unique<OpenedChannel>(file_.api(), file_.get(), n));
            WfmChannel* ch = channels_.back()->get();
            if (ch == nullptr) throw std::runtime_error("channel not stored");
            const auto& a = file_.api();
            export_formats::ChannelDescription d;
            d.name = "CH" + std::to_string(n + 1);
            d.unitCode = a.chGetYUnit(ch);
            d.unit = "V";
            d.yRef = a.chGetYRef(ch);
            d.yOr = a.chGetYOr(ch);
            d.yInc = a.chGetYInc(ch);
            d.xOr = a.chGetXOr(ch);
            d.xInc = a.chGetXInc(ch);
            d.count = std::max<int64_t>(0, std::min<int64_t>(count, a.chGetLength(ch) - first));
            description_.channels.push_back(d);
        }
    }

    export_formats::ExportDescription& description() noexcept { return description_; }

    void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) override {
        const auto& a = file_.api();
        WfmChannel* ch = channels_.at(channel)->get();
        if (a.chSeek(ch, static_cast<int32_t>(description_.first + offset), WFM_SEEK_FIRST) != 0)
            throw std::runtime_error("seek refused");
        for (std::size_t done = 0; done < count;) {
            const int32_t got = a.chRead(ch, static_cast<int32_t>(count - done), out + done);
            if (got <= 0) throw std::runtime_error("read failed");
            done += static_cast<std::size_t>(got);
            if (done < count && a.chSeek(ch, got, WFM_SEEK_CURRENT) != 0) throw std::runtime_error("seek refused");
        }
    }

    // All codes of a channel over the window, read in one go for the expectations.
    std::vector<uint8_t> codes(std::size_t channel) {
        std::vector<uint8_t> out(static_cast<std::size_t>(description_.channels.at(channel).count));
        read(channel, 0, out.data(), out.size());
        return out;
    }

private:
    Opened file_;
    std::vector<std::unique_ptr<OpenedChannel>> channels_;
    export_formats::ExportDescription description_;
};

}  // namespace ostrel::test
