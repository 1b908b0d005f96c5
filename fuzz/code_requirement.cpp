// The requirement blob of a code signature (a requirement set, or one
// requirement), written back in the requirement language by lxcodesign.
//
// Properties: a read requirement is non-empty text without control
// characters; every member of a read set has either text or a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "RequirementText.h"

namespace {

void checkText(const std::string& text) {
    FUZZ_CHECK(!text.empty(), "empty requirement text");
    for (char c : text)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "control character in the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text, error;
    if (lxcodesign::RequirementToText(data, size, text, error)) checkText(text);
    else FUZZ_CHECK(!error.empty(), "a requirement refused without a reason");

    std::vector<lxcodesign::RequirementEntry> entries;
    if (lxcodesign::RequirementSetToText(data, size, entries, error)) {
        for (const lxcodesign::RequirementEntry& entry : entries) {
            FUZZ_CHECK(!entry.type.empty(), "a member without a type");
            if (entry.error.empty()) checkText(entry.text);
            else FUZZ_CHECK(entry.text.empty(), "text and a reason at once");
        }
    }
    return 0;
}
