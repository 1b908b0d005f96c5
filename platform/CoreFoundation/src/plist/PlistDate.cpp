/*
 * Converts between CFAbsoluteTime and the date text of property lists using integer calendar
 * arithmetic, without the C library's time functions or time zones. Both directions go through a
 * day number counted from 1970-01-01, shifted by kReferenceDays to the 2001 epoch. Formatting
 * floors to whole seconds, splits them into day and time of day and turns the day into a civil
 * date. Parsing checks the layout, then the digits, then the ranges, and only then computes; the
 * output is left untouched on failure.
 */
#include "PlistDate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace lxcf {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 2001-01-01, the reference date of CFAbsoluteTime.
constexpr int64_t kReferenceDays = 11323;
// Dates further than this from the reference date are not written.
constexpr double kMaxSeconds = 9.0e15;

// Days since 1970-01-01 of a proleptic Gregorian date, counting in 400-year
// eras of 146097 days with years starting in March so leap days come last.
int64_t daysFromCivil(int64_t year, int month, int day) {
    // January and February count as the end of the previous year. For 2001-01-01 that gives year
    // 2000, era 5, dayOfYear 306 and 5 * 146097 + 306 - 719468 = 11323, which is kReferenceDays.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Removes the leap days before dividing by 365. The last term matters only on day 146096, the
    // end of an era, where the result would otherwise be 400 instead of 399.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

// The caller must make sure that at + count lies within text. Nine digits at most are requested,
// so value cannot overflow.
bool digits(const std::string& text, size_t at, size_t count, int64_t& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int64_t month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string formatPlistDate(CFAbsoluteTime at) {
    // Beyond about 285 million years the year would need more digits than
    // the reader accepts; such dates (and NaN) are written as the reference date.
    double whole = std::floor(at);
    if (!std::isfinite(whole) || std::fabs(whole) > kMaxSeconds) whole = 0;
    int64_t seconds = static_cast<int64_t>(whole) + kReferenceDays * kSecondsPerDay;
    // Division rounds down for negative values too, which keeps secondOfDay in 0 to 86399: -1
    // second gives day -1 and second 86399.
    int64_t days = seconds >= 0 ? seconds / kSecondsPerDay
                                : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
    int64_t secondOfDay = seconds - days * kSecondsPerDay;
    int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    char text[64];
    // The sign is printed separately because %04lld would count it in the width: year -5 must give
    // -0005, as the parser needs four digits.
    std::snprintf(text, sizeof text, "%s%04lld-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "",
                  static_cast<long long>(year < 0 ? -year : year), month, day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

bool parsePlistDate(const std::string& text, CFAbsoluteTime& at) {
    // [-]YYYY[Y...]-MM-DDTHH:MM:SSZ: the year has 4 to 9 digits.
    bool negative = !text.empty() && text[0] == '-';
    size_t yearStart = negative ? 1 : 0;
    size_t yearEnd = text.find('-', yearStart);
    if (yearEnd == std::string::npos || yearEnd - yearStart < 4 || yearEnd - yearStart > 9) {
        return false;
    }
    const size_t m = yearEnd + 1;  // start of the month
    // The size comparison must stay first, since it keeps the indexes after it in range.
    if (text.size() != m + 15 || text[m + 2] != '-' || text[m + 5] != 'T' || text[m + 8] != ':' ||
        text[m + 11] != ':' || text[m + 14] != 'Z') {
        return false;
    }
    int64_t year, month, day, hour, minute, second;
    if (!digits(text, yearStart, yearEnd - yearStart, year) || !digits(text, m, 2, month) ||
        !digits(text, m + 3, 2, day) || !digits(text, m + 6, 2, hour) ||
        !digits(text, m + 9, 2, minute) || !digits(text, m + 12, 2, second)) {
        return false;
    }
    if (negative) year = -year;
    // The month is tested before daysInMonth uses it as an array index. Second 60 is rejected, so
    // leap seconds are not accepted.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    int64_t days =
        daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) - kReferenceDays;
    at = static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second);
    return true;
}

}  // namespace lxcf
