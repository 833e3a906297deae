// The page: its HTML with the stylesheet and script built in, served by the
// server, or written as one self-contained file that carries a cut of the
// pyramids in place of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::viewer {

struct ViewedFile;

namespace page {
// A file of tools/viewer/page, built into the program; empty for an unknown name.
std::string_view asset(std::string_view name) noexcept;
}  // namespace page

// The page with its assets inlined; embedded is the data of a self-contained
// page, or null for a page that asks the server.
std::string pageHtml(const nlohmann::json& embedded);

// The pyramids of every channel of every file (pyramids[f][c]).
using PyramidSet = std::vector<std::vector<std::shared_ptr<const MinMaxPyramid>>>;

// Reads count raw samples of channel c of file f from first into out; false when it cannot.
using RawReader =
    std::function<bool(std::size_t f, std::size_t c, uint64_t first, uint64_t count, std::vector<uint8_t>& out)>;

// The data of a self-contained page, at most budgetBytes of samples and
// pyramid (as base64): per channel, the finest pyramid level whose bytes for
// all channels fit in a quarter of the budget (the same level for every
// channel, at least the coarsest), for the views of many samples a pixel;
// and with the rest, the raw samples of one window per channel (the whole
// channel when it fits, else the window around t = 0 or from the start), so
// the page zooms to single samples there. measurements (when not null) are
// the whole record's, by file and channel, with the table that names them;
// spectra (when not null) likewise, the whole record's spectrum of each
// channel, whose bytes count against the budget.
nlohmann::json standaloneData(const std::vector<ViewedFile>& files, const PyramidSet& pyramids, std::size_t budgetBytes,
                              const RawReader& readRaw, const nlohmann::json& measurements = nullptr,
                              const nlohmann::json& measurementFields = nlohmann::json::array(),
                              const nlohmann::json& spectra = nullptr);

inline constexpr std::size_t kDefaultStandaloneBudget = 4u << 20;

}  // namespace ostrel::viewer
