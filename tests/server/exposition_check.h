#ifndef LXFB_TEST_EXPOSITION_CHECK_H
#define LXFB_TEST_EXPOSITION_CHECK_H

#include <map>
#include <string>
#include <vector>

namespace lxfb_test {

struct Exposition {
    std::vector<std::string> errors;           // one per line that breaks the text format
    std::map<std::string, std::string> types;  // metric name -> counter, gauge, histogram, ...
    std::map<std::string, double> samples;     // "name{labels}" as printed -> value
};

// Reads a Prometheus text exposition (format 0.0.4) line by line: comments
// (# HELP, # TYPE), samples with optional labels and timestamp, and that
// every sample belongs to a declared family.
Exposition ParseExposition(const std::string& text);

}  // namespace lxfb_test

#endif
