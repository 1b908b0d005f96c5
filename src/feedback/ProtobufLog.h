// Protobuf's own diagnostics (for example "missing required fields") that
// arise in the plug-in's code go to the plug-in's debug log instead of the
// host's stderr; the host's own keep going where the host sent them.
//
// protobuf has one log handler per process. The plug-in's handler is in
// place from initialize to finalize only: it takes the lines written on a
// thread that is running plug-in code (a PluginCodeScope) and hands every
// other line to the handler that was there before. Finalize, and the
// library's unloading, put that handler back, so nothing in protobuf points
// into the plug-in once its code is unmapped.
#ifndef LX_FEEDBACK_PROTOBUF_LOG_H
#define LX_FEEDBACK_PROTOBUF_LOG_H

namespace lum {
namespace obrix {

// Puts the plug-in's handler in place, keeping the current one to forward
// to and to put back. A second call before removeProtobufLogHandler does
// nothing.
void installProtobufLogHandler();

// Puts back the handler that was there before installProtobufLogHandler.
// When someone replaced the plug-in's handler meanwhile, theirs stays.
void removeProtobufLogHandler();

// Marks this thread as running plug-in code for the length of a scope;
// scopes nest.
class PluginCodeScope {
public:
    PluginCodeScope();
    ~PluginCodeScope();
    PluginCodeScope(const PluginCodeScope&) = delete;
    PluginCodeScope& operator=(const PluginCodeScope&) = delete;
};

// The opposite, for the length of a call into the host (a notification):
// what the host logs there is the host's.
class HostCodeScope {
public:
    HostCodeScope();
    ~HostCodeScope();
    HostCodeScope(const HostCodeScope&) = delete;
    HostCodeScope& operator=(const HostCodeScope&) = delete;

private:
    int savedDepth_;
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_PROTOBUF_LOG_H
