// The page: its HTML with the stylesheet and script built in, served by the
// server, or written as one self-contained file that carries a cut of the
// pyramids in place of the server.
#pragma once

#include <cstddef>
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

// The data of a self-contained page: the files' metadata and, per channel,
// the finest pyramid level whose bytes for all channels fit in budgetBytes
// (the same level for every channel, at least the coarsest).
nlohmann::json standaloneData(const std::vector<ViewedFile>& files, const PyramidSet& pyramids,
                              std::size_t budgetBytes);

inline constexpr std::size_t kDefaultStandaloneBudget = 4u << 20;

}  // namespace ostrel::viewer
