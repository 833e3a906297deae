// The page: its HTML with the stylesheet and script built in, served by the
// server, or written as one self-contained file that carries a cut of the
// pyramids in place of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::viewer {

struct ViewedFile;
struct AnnotationRow;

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
// channel, whose bytes count against the budget; and annotations (when not
// null), the page's protocol rows as carriedAnnotations gives them, whose
// bytes count against it too.
nlohmann::json standaloneData(const std::vector<ViewedFile>& files, const PyramidSet& pyramids, std::size_t budgetBytes,
                              const RawReader& readRaw, const nlohmann::json& measurements = nullptr,
                              const nlohmann::json& measurementFields = nlohmann::json::array(),
                              const nlohmann::json& spectra = nullptr, const nlohmann::json& annotations = nullptr);

// The protocol annotations a self-contained page carries: of every row,
// those that start before one sample, the latest at which all of them fit
// budgetBytes as JSON (every one when they all fit). rows: each row as the
// server lists it (annotationRowJson) with its "annotations" ([start, end,
// text] by start), its "longest", and "carriedTo" when some are left out.
struct CarriedAnnotations {
    nlohmann::json rows = nlohmann::json::array();
    uint64_t carried = 0, kept = 0;     // annotations carried, of those the rows hold
    std::optional<uint64_t> carriedTo;  // the sample the carried ones start before, when not all fit
};
CarriedAnnotations carriedAnnotations(const std::vector<AnnotationRow>& rows, std::size_t budgetBytes);

inline constexpr std::size_t kDefaultStandaloneBudget = 4u << 20;

}  // namespace ostrel::viewer
