/*
 * Reduces the families' verdicts on one file to a single outcome with a one-line reason. diagnose
 * makes its passes in a fixed order: acceptance first, then a held file, then the ranking by stage
 * and rule. diagnoseFile wraps it and decides whether the file's first bytes have to be read. The
 * wording of joint reasons is left to grouped.
 */
#include "host/diagnosis.h"

#include <algorithm>
#include <cstdio>

#include "host/file_system.h"
#include "ostrel/wfm_check.h"

namespace ostrel::host {
namespace {

// Limits both what diagnoseFile reads and what hexBytes prints.
constexpr std::size_t kShownBytes = 8;

// Bytes 0x4F, 0x53 become "4F 53", and no byte gives an empty string.
std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return text;
}

// "Belvo: reason; Corvel, Ulmar: other reason": families with the same reason
// share it, in the order given, with suffix behind the names.
std::string grouped(const std::vector<const FamilyVerdict*>& verdicts, const std::string& suffix) {
    // A list searched from the front keeps the order in which reasons first appear, which a map
    // sorted by reason would lose.
    std::vector<std::pair<std::string, std::string>> groups;  // names, reason
    for (const FamilyVerdict* v : verdicts) {
        auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second == v->reason; });
        if (same == groups.end())
            groups.emplace_back(v->family, v->reason);
        else
            same->first += ", " + v->family;
    }
    std::string text;
    for (const auto& [names, reason] : groups) text += (text.empty() ? "" : "; ") + names + suffix + reason;
    return text;
}

}  // namespace

FileVerdict diagnose(const std::vector<FamilyVerdict>& verdicts, const std::vector<uint8_t>& firstBytes) {
    FileVerdict diagnosis;
    if (verdicts.empty()) {
        diagnosis.reason = "no check library loaded";
        return diagnosis;
    }
    // This pass finishes before the held test, so an accepting family wins even when one earlier
    // in the list found the file held.
    for (const FamilyVerdict& v : verdicts) {
        if (v.stage == WFM_CHECK_ACCEPTED) {
            diagnosis.accepted = true;
            diagnosis.family = v.family;
            return diagnosis;
        }
    }
    for (const FamilyVerdict& v : verdicts) {
        if (v.rule == WFM_RULE_HELD) {
            diagnosis.busy = true;
            diagnosis.stage = v.stage;
            diagnosis.reason = v.reason;
            return diagnosis;
        }
    }
    // Stage decides before rule: stage 3 with rule 1 ranks above stage 2 with rule 9.
    const auto further = [](const FamilyVerdict& a, const FamilyVerdict& b) {
        return a.stage != b.stage ? a.stage < b.stage : a.rule < b.rule;
    };
    // The list is not empty here, so the iterator can be dereferenced. Among equals max_element
    // returns the first, which keeps the order tried.
    const FamilyVerdict& best = *std::max_element(verdicts.begin(), verdicts.end(), further);
    diagnosis.stage = best.stage;
    if (best.stage == WFM_CHECK_UNOPENED) {
        diagnosis.reason = best.reason;
        return diagnosis;
    }
    std::vector<const FamilyVerdict*> deciding;
    for (const FamilyVerdict& v : verdicts) {
        const bool tied = v.stage == best.stage && v.rule == best.rule;
        // For a foreign file every family has its say, even one at a lower stage. Beyond that,
        // only those level with the best on both stage and rule do.
        if (best.stage == WFM_CHECK_FOREIGN || tied) deciding.push_back(&v);
    }
    if (best.stage == WFM_CHECK_FOREIGN) {
        diagnosis.reason = "not a waveform file";
        if (!firstBytes.empty()) diagnosis.reason += ", it begins " + hexBytes(firstBytes);
        diagnosis.reason += ": " + grouped(deciding, ": ");
    } else {
        diagnosis.reason = grouped(deciding, " header, ");
        // After a tie the family stays empty, and only the reason names the candidates.
        if (deciding.size() == 1) diagnosis.family = best.family;
    }
    return diagnosis;
}

FileVerdict diagnoseFile(const std::vector<FamilyVerdict>& verdicts, const std::string& path) {
    // all_of is true for an empty list, hence the separate test for one.
    const bool foreign = !verdicts.empty() && std::all_of(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) {
        return v.stage == WFM_CHECK_FOREIGN || v.stage == WFM_CHECK_UNOPENED;
    });
    return diagnose(verdicts, foreign ? firstBytesOf(path, kShownBytes) : std::vector<uint8_t>{});
}

}  // namespace ostrel::host
