#include "tools/viewer/page.h"

#include "tools/viewer/viewer_server.h"

namespace ostrel::viewer {
namespace {

void replaceOnce(std::string& text, std::string_view marker, std::string_view content) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), content);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i], b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0, b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out.push_back(kDigits[v >> 18 & 63]);
        out.push_back(kDigits[v >> 12 & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
    }
    return out;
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

nlohmann::json standaloneData(const std::vector<ViewedFile>& files, const PyramidSet& pyramids,
                              std::size_t budgetBytes) {
    // The finest level that fits: base64 takes 4 bytes for 3, min and max each.
    std::size_t level = 0;
    for (;; ++level) {
        std::size_t bytes = 0;
        bool coarsest = true;
        for (const auto& channels : pyramids)
            for (const auto& p : channels)
                if (p && level < p->levelCount()) {
                    bytes += 2 * (p->levelMin(level).size() + 2) / 3 * 4;
                    coarsest &= level + 1 >= p->levelCount();
                }
        if (bytes <= budgetBytes || coarsest) break;
    }
    nlohmann::json data = {{"files", filesJson(files)}};
    for (std::size_t f = 0; f < files.size() && f < pyramids.size(); ++f)
        for (std::size_t c = 0; c < files[f].channels.size() && c < pyramids[f].size(); ++c) {
            const auto& p = pyramids[f][c];
            if (!p) continue;
            const std::size_t l = std::min(level, p->levelCount() - 1);
            data["files"][f]["channels"][c]["level"] = {
                {"bucket", p->bucketOf(l)}, {"min", base64(p->levelMin(l))}, {"max", base64(p->levelMax(l))}};
        }
    return data;
}

}  // namespace ostrel::viewer
