#include "tools/viewer/page.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tools/common/base64.h"
#include "tools/viewer/viewer_server.h"

namespace ostrel::viewer {
namespace {

using tools::base64;

void replaceOnce(std::string& text, std::string_view marker, std::string_view content) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), content);
}


}  // namespace

std::string pageHtml(const nlohmann::json& embedded) {
    std::string html(page::asset("viewer.html"));
    // '<' only ever stands inside JSON strings, so writing it escaped keeps the
    // data valid JSON and no "</script>" in a file name can end the element.
    std::string data;
    for (const char ch : embedded.dump()) data += ch == '<' ? std::string("\\u003c") : std::string(1, ch);
    replaceOnce(html, "/*@STYLE@*/", page::asset("viewer.css"));
    replaceOnce(html, "/*@SCRIPT@*/", page::asset("viewer.js"));
    replaceOnce(html, "@DATA@", data);
    return html;
}

namespace {

std::size_t base64Bytes(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The samples of a window of n that count samples cover: around sample
// centre when it lies inside, moved to lie within [0, n).
uint64_t windowStart(uint64_t n, uint64_t count, uint64_t centre) {
    const uint64_t half = count / 2;
    const uint64_t start = centre > half ? centre - half : 0;
    return std::min(start, n - count);
}

}  // namespace

nlohmann::json standaloneData(const std::vector<ViewedFile>& files, const PyramidSet& pyramids, std::size_t budgetBytes,
                              const RawReader& readRaw, const nlohmann::json& measurements,
                              const nlohmann::json& measurementFields, const nlohmann::json& spectra,
                              const nlohmann::json& annotations) {
    // The spectra and the annotations count against the budget; the pyramid and samples take the rest.
    const std::size_t spectraBytes =
        (spectra.is_null() ? 0 : spectra.dump().size()) + (annotations.is_null() ? 0 : annotations.dump().size());
    const std::size_t budget = budgetBytes - std::min(budgetBytes, spectraBytes);
    // The finest level that fits a quarter of the budget: min and max, base64 each.
    const std::size_t levelBudget = budget / 4;
    std::size_t level = 0, levelBytes = 0;
    for (;; ++level) {
        std::size_t bytes = 0;
        bool coarsest = true;
        for (const auto& channels : pyramids)
            for (const auto& p : channels)
                if (p && p->levelCount() > 0) {
                    const std::size_t l = std::min(level, p->levelCount() - 1);
                    bytes += 2 * base64Bytes(p->levelMin(l).size());
                    coarsest &= level + 1 >= p->levelCount();
                }
        levelBytes = bytes;
        if (bytes <= levelBudget || coarsest) break;
    }
    nlohmann::json data = {{"files", filesJson(files)}, {"budget", budgetBytes}};
    data.update(pageConstants());
    if (!measurements.is_null()) data["measurementFields"] = measurementFields;
    if (annotations.is_object()) data.update(annotations);
    std::size_t channelCount = 0;
    for (std::size_t f = 0; f < files.size() && f < pyramids.size(); ++f)
        for (std::size_t c = 0; c < files[f].channels.size() && c < pyramids[f].size(); ++c)
            if (pyramids[f][c]) ++channelCount;
    // The rest of the budget, shared evenly, for raw samples: 3 samples in 4 bytes.
    const std::size_t rawShare = channelCount > 0 && budget > levelBytes ? (budget - levelBytes) / channelCount : 0;
    for (std::size_t f = 0; f < files.size() && f < pyramids.size(); ++f)
        for (std::size_t c = 0; c < files[f].channels.size() && c < pyramids[f].size(); ++c) {
            const auto& p = pyramids[f][c];
            if (!p) continue;
            nlohmann::json& channel = data["files"][f]["channels"][c];
            const std::size_t l = std::min(level, p->levelCount() - 1);
            channel["level"] = {{"bucket", p->bucketOf(l)},
                                {"min", base64(p->levelMin(l))},
                                {"max", base64(p->levelMax(l))},
                                {"finest", l == 0}};
            const uint64_t n = p->samples();
            const uint64_t count = std::min<uint64_t>(n, rawShare / 4 * 3);
            if (count > 0 && readRaw) {
                // Around t = 0 when the record holds it, else from its start.
                const ViewedChannel& meta = files[f].channels[c];
                const auto number = [&](const char* key) {
                    const nlohmann::json& v = meta.meta[key];
                    return v.is_number() ? v.get<double>() : 0.0;
                };
                const double xOr = number("xOr"), xInc = number("xInc");
                const double zero = xInc > 0 ? -xOr / xInc : -1;
                const uint64_t centre =
                    zero >= 0 && zero < static_cast<double>(n) ? static_cast<uint64_t>(zero) : count / 2;
                const uint64_t first = windowStart(n, count, centre);
                std::vector<uint8_t> samples;
                if (readRaw(f, c, first, count, samples))
                    channel["raw"] = {{"first", first}, {"samples", base64(samples)}};
            }
            if (measurements.is_array() && f < measurements.size() && measurements[f].is_array() &&
                c < measurements[f].size())
                channel["measurements"] = measurements[f][c];
            if (spectra.is_array() && f < spectra.size() && spectra[f].is_array() && c < spectra[f].size())
                channel["spectrum"] = spectra[f][c];
        }
    return data;
}

CarriedAnnotations carriedAnnotations(const std::vector<AnnotationRow>& rows, std::size_t budgetBytes) {
    CarriedAnnotations out;
    // Each annotation's bytes as the page holds it, in order of start over all rows.
    std::vector<std::pair<uint64_t, std::size_t>> sizes;
    std::size_t bytes = 2;  // the rows' brackets
    for (const AnnotationRow& row : rows) {
        // The row with its keys and their largest values, and the comma after it.
        nlohmann::json header = annotationRowJson(row);
        header["annotations"] = nlohmann::json::array();
        header["longest"] = row.longest;
        header["carriedTo"] = UINT64_MAX;
        bytes += header.dump().size() + 1;
        for (const ProtocolAnnotation& a : row.annotations)
            sizes.emplace_back(a.start, nlohmann::json::array({a.start, a.end, a.text}).dump().size() + 1);
        out.kept += row.annotations.size();
    }
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        bytes += sizes[k].second;
        if (bytes > budgetBytes) {
            out.carriedTo = sizes[k].first;  // those of the same start are left out with it
            break;
        }
    }
    for (const AnnotationRow& row : rows) {
        nlohmann::json carried = annotationRowJson(row);
        nlohmann::json annotations = nlohmann::json::array();
        for (const ProtocolAnnotation& a : row.annotations) {
            if (out.carriedTo && a.start >= *out.carriedTo) break;
            annotations.push_back({a.start, a.end, a.text});
        }
        out.carried += annotations.size();
        carried["annotations"] = std::move(annotations);
        carried["longest"] = row.longest;
        if (out.carriedTo) carried["carriedTo"] = *out.carriedTo;
        out.rows.push_back(std::move(carried));
    }
    return out;
}

}  // namespace ostrel::viewer
