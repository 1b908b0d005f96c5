#include "HostChecks.h"

namespace lxfbtest {

int& hostCheckFailures() {
    static int failures = 0;
    return failures;
}

void prepareHostRoot(TestProductRoot& root) {
    writeFile(root.root() + "/client.pem", "PEM");
    root.writeFeedbackConf(PlistDict()
                               .set("fbe_server_host", "feedback.example")
                               .set("fbe_port", 443)
                               .set("fbe_cert", root.root() + "/client.pem"));
    root.writeUncheckedServiceConf();
    root.installEngine(recordingEnginePath());
}

}  // namespace lxfbtest
