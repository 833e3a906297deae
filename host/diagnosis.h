// The one rule that turns the families' answers for a file into one outcome
// and one reason line. Every host (wfmtool, the host library, and through it
// the Python package) words a rejected file with it.
//
// - a family that accepts the file wins (the first, in the order tried);
// - a family that found the file held open by another open makes the file
//   busy: whether it would accept the file is not known, so no rule is named;
// - else the families that got furthest (highest stage) decide. When that is
//   no further than WFM_CHECK_FOREIGN, the file is "not a waveform file": the
//   reason shows its first bytes and every family's reason;
// - from WFM_CHECK_HEADER on, the file is of the family whose rules it passed
//   furthest (highest stage, then highest rule number), and that family's
//   reason is given; families tied on both give their reasons together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::host {

// One family's answer for a file, as its check library gives it.
struct FamilyVerdict {
    std::string family;
    int32_t stage = 0;  // WFM_CHECK_*
    int32_t rule = 0;   // WFM_RULE_*
    std::string reason;
};

// The file's verdict: the families' answers ranked by the rule above.
struct FileVerdict {
    bool accepted = false;
    bool busy = false;   // held open by another open of the file
    std::string family;  // the family that accepts it, or the one alone that got furthest
    int32_t stage = 0;   // the highest stage any family reached
    std::string reason;  // one line when not accepted
};

// The rule above, applied to the families' answers; firstBytes is the start
// of the file (at most 8 bytes are shown).
FileVerdict diagnose(const std::vector<FamilyVerdict>& verdicts, const std::vector<uint8_t>& firstBytes);

// The rule above for the file at path: its first bytes are read only when no
// family recognises it.
FileVerdict diagnoseFile(const std::vector<FamilyVerdict>& verdicts, const std::string& path);

}  // namespace ostrel::host
