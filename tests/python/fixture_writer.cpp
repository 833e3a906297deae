// Writes a waveform file for the Python tests from a JSON description, so the
// tests hold the very sample arrays the writer stored:
//   wfm_fixture_writer DESCRIPTION.json OUT.wfm
// {"family": "Belvo", "channels": [{"number": 0, "scale": 1.0 (or "NaN", ...), "offset": 0.0,
//  "unit": 0, "samples": [...]}], "split": [...] (Belvo), "sampleRate": 1e6
//  ("gigaSampleRate" for Tavik), "timeMode": 0, "timeOffset": 0,
//  "originSpan": 0, "pointCount": stored length (not Tavik)}
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "writer/wfm_writer.h"

namespace {

using nlohmann::json;
using namespace ostrel::writer;

// A number, or "NaN", "Infinity", "-Infinity" as the tool's JSON writes them.
float floatField(const json& c, const char* key, float otherwise) {
    if (!c.contains(key)) return otherwise;
    const json& v = c.at(key);
    if (!v.is_string()) return v.get<float>();
    const std::string text = v.get<std::string>();
    if (text == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<float>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<float>::infinity();
    throw std::invalid_argument(std::string(key) + " is neither a number nor NaN, Infinity or -Infinity");
}

void fillChannels(const json& description, std::array<Channel, 4>& channels) {
    for (const json& c : description.value("channels", json::array())) {
        Channel& channel = channels.at(c.at("number").get<std::size_t>());
        channel.scale = floatField(c, "scale", 1.0f);
        channel.offset = c.value("offset", 0.0f);
        channel.unit = c.value("unit", uint8_t{0});
        channel.samples = c.at("samples").get<std::vector<uint8_t>>();
    }
}

std::vector<uint8_t> imageOf(const json& description) {
    const auto family = familyFromName(description.at("family").get<std::string>());
    if (!family) throw std::invalid_argument("unknown family");
    if (*family == Family::Tavik) {
        TavikFile file = makeTavik();
        fillChannels(description, file.channels);
        file.gigaSampleRate = description.value("gigaSampleRate", file.gigaSampleRate);
        file.timeMode = description.value("timeMode", file.timeMode);
        file.timeOffset = description.value("timeOffset", file.timeOffset);
        return build(file);
    }
    ChecksummedFile file = makeChecksummed(*family);
    fillChannels(description, file.channels);
    if (description.contains("split")) file.splitCapture = description["split"].get<std::vector<uint8_t>>();
    if (description.contains("pointCount")) file.pointCount = description["pointCount"].get<int32_t>();
    TimeBase& time = file.timeBase;
    time.sampleRate = description.value("sampleRate", time.sampleRate);
    time.timeMode = description.value("timeMode", time.timeMode);
    time.timeOffset = description.value("timeOffset", time.timeOffset);
    time.originSpan = description.value("originSpan", time.originSpan);
    return build(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wfm_fixture_writer DESCRIPTION.json OUT.wfm\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw std::runtime_error("cannot read the description");
        if (!writeFile(argv[2], imageOf(json::parse(in)))) throw std::runtime_error("cannot write the file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wfm_fixture_writer: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
