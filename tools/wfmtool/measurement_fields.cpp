/*
 * Reads the measurement library's table of fields once and uses the offsets in it to copy single
 * members out of result and delay structs. The first call of measurementFields fills the list
 * through readTable, and the JSON table is built from that same list. The accessors differ only in
 * the type, the struct and the offset they hand to memberAt, so the caller has to pick the one
 * that fits the entry's kind.
 */
#include "tools/wfmtool/measurement_fields.h"

#include <cstring>
#include <stdexcept>

namespace ostrel::wfmtool {
namespace {

std::vector<WfmMeasureField> readTable() {
    std::vector<WfmMeasureField> fields;
    for (int32_t i = 0; i < wfmMeasureFieldCount(); ++i) {
        WfmMeasureField field{};
        // Set before the call and compared after it, so an entry counts only when the library
        // leaves the struct size this code was built with.
        field.size = sizeof field;
        if (wfmMeasureFieldAt(i, &field) != WFM_MEASURE_OK || field.size != sizeof field)
            throw std::logic_error("the measurement library's table has no entry " + std::to_string(i));
        fields.push_back(field);
    }
    return fields;
}

// The member at the entry's offset, copied: the offset comes from the library.
template <typename Member, typename Struct>
Member memberAt(const WfmMeasureField& field, const Struct& whole, uint32_t offset) {
    // For a 4-byte member of a 100-byte struct, offset 96 passes and 97 throws before a byte is
    // read.
    if (offset + sizeof(Member) > sizeof(Struct)) throw std::logic_error(std::string("no member ") + field.key);
    Member member;
    // A byte copy puts no alignment demand on the offset.
    std::memcpy(&member, reinterpret_cast<const char*>(&whole) + offset, sizeof member);
    return member;
}

}  // namespace

const std::vector<WfmMeasureField>& measurementFields() {
    // Built on the first call, also when threads race for it; if readTable throws, the next call
    // tries again.
    static const std::vector<WfmMeasureField> fields = readTable();
    return fields;
}

WfmMeasureValue valueOf(const WfmMeasureField& field, const WfmMeasureResult& result) {
    return memberAt<WfmMeasureValue>(field, result, field.offset);
}
WfmMeasureStats statsOf(const WfmMeasureField& field, const WfmMeasureResult& result) {
    return memberAt<WfmMeasureStats>(field, result, field.offset);
}
int64_t countOf(const WfmMeasureField& field, const WfmMeasureResult& result) {
    return memberAt<int64_t>(field, result, field.offset);
}
int32_t statusOf(const WfmMeasureField& field, const WfmMeasureResult& result) {
    return memberAt<int32_t>(field, result, field.statusOffset);
}
WfmMeasureValue delayOf(const WfmMeasureField& field, const WfmMeasureDelay& delay) {
    return memberAt<WfmMeasureValue>(field, delay, field.offset);
}

nlohmann::json measurementFieldsJson() {
    nlohmann::json table = nlohmann::json::array();
    for (const WfmMeasureField& f : measurementFields())
        table.push_back({{"key", f.key},
                         {"label", f.label},
                         {"unit", wfmMeasureUnitName(f.unit)},
                         {"kind", wfmMeasureKindName(f.kind)}});
    return table;
}

}  // namespace ostrel::wfmtool
