#include "Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>

namespace lxcf {

CFHashCode Date::hash() const {
    // Date::equals treats NaNs as equal, so they need one common hash whatever their bit patterns.
    return std::isnan(at_) ? 0 : std::hash<double>()(at_);  // every NaN equals every other
}

std::string Date::describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "<CFDate %p>{time = %.3f}", static_cast<const void*>(this),
                  at_);
    return text;
}

}  // namespace lxcf

using namespace lxcf;

// From 1970 to 2001 there are 11323 days, and 11323 * 86400 = 978307200.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    using namespace std::chrono;
    double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return unixSeconds - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID(void) { return kDateTypeID; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return reinterpret_cast<CFDateRef>(toRef(new (std::nothrow) Date(at)));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    return asDate(theDate, "CFDateGetAbsoluteTime")->at();
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return asDate(theDate, "CFDateGetTimeIntervalSinceDate")->at() -
           asDate(otherDate, "CFDateGetTimeIntervalSinceDate")->at();
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    double a = asDate(theDate, "CFDateCompare")->at();
    double b = asDate(otherDate, "CFDateCompare")->at();
    // Yields -1, 0 or 1: for a = 5 and b = 3 it is 1 - 0 = 1, meaning greater.
    return (a > b) - (a < b);
}
