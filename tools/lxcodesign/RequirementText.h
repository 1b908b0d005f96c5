// Code requirements as text: the compiled form a signature carries (a
// requirement blob 0xfade0c00, or the set 0xfade0c01 of the requirements
// slot) written back in the requirement language, e.g.
//   identifier "com.example.tool" and anchor apple generic and
//   certificate leaf[subject.OU] = TEAMID1234
#ifndef LXCODESIGN_REQUIREMENT_TEXT_H
#define LXCODESIGN_REQUIREMENT_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace lxcodesign {

struct RequirementEntry {
    std::string type;  // "host", "guest", "designated", "library", "plugin", or the number
    std::string text;  // the expression; "" with `error` set when it cannot be read
    std::string error;
};

// One requirement blob (header included). False with a reason in `error`
// when the blob is malformed or uses an operation this reader does not know.
bool RequirementToText(const uint8_t* blob, size_t size, std::string& text, std::string& error);

// Every requirement of a requirement set (header included), in its order.
// False when the set itself is malformed; a malformed member only sets its
// own `error`.
bool RequirementSetToText(const uint8_t* blob, size_t size, std::vector<RequirementEntry>& out,
                          std::string& error);

}  // namespace lxcodesign

#endif  // LXCODESIGN_REQUIREMENT_TEXT_H
