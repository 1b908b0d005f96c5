// One unlabelled metric registered in a registry: the way the server's
// counters, gauges and histograms are made wherever they are kept.
#ifndef LXFB_SERVER_METRIC_BUILDERS_H
#define LXFB_SERVER_METRIC_BUILDERS_H

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <string>

namespace lxfb_server {

inline prometheus::Counter* NewCounter(prometheus::Registry& registry, const std::string& name,
                                       const std::string& help) {
    return &prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

inline prometheus::Gauge* NewGauge(prometheus::Registry& registry, const std::string& name,
                                   const std::string& help) {
    return &prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({});
}

inline prometheus::Histogram* NewHistogram(prometheus::Registry& registry, const std::string& name,
                                           const std::string& help,
                                           const prometheus::Histogram::BucketBoundaries& buckets) {
    return &prometheus::BuildHistogram().Name(name).Help(help).Register(registry).Add({}, buckets);
}

}  // namespace lxfb_server

#endif  // LXFB_SERVER_METRIC_BUILDERS_H
