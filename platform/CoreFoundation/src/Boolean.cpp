#include <CoreFoundation/CFNumber.h>

#include "Object.h"

namespace lxcf {
namespace {

class BooleanObject final : public Object {
public:
    explicit BooleanObject(bool value) : Object(kBooleanTypeID, true), value_(value) {}
    bool value() const { return value_; }
    // The two singletons are the only instances: identity is equality.
    CFHashCode hash() const override { return value_ ? 1 : 0; }
    std::string describe() const override { return value_ ? "true" : "false"; }

private:
    const bool value_;
};

// Call this just for the two constants: another call would make a second object with the same
// value, and identity would no longer mean equality.
CFBooleanRef booleanRef(bool value) {
    return reinterpret_cast<CFBooleanRef>(toRef(new BooleanObject(value)));
}

}  // namespace
}  // namespace lxcf

using namespace lxcf;

const CFBooleanRef kCFBooleanTrue = booleanRef(true);
const CFBooleanRef kCFBooleanFalse = booleanRef(false);

CFTypeID CFBooleanGetTypeID(void) { return kBooleanTypeID; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return checkedCast<const BooleanObject>(boolean, kBooleanTypeID, "CFBooleanGetValue")->value();
}
