// Start-up and shut-down of the plug-in, behind LxPluginInitialize and
// LxPluginFinalize.
#ifndef LX_FEEDBACK_LIFECYCLE_H
#define LX_FEEDBACK_LIFECYCLE_H

namespace lum {
namespace obrix {

// 0 when the plug-in is ready for commands, 20001 on any failure.
int pluginInitialize();

// Stops what pluginInitialize started, also after a failed start-up.
void pluginFinalize();

// Waits until every line logged so far is in the log file: the failure
// paths of initialize and finalize (the log is written asynchronously
// otherwise).
void flushLogAfterFailure() noexcept;

// pluginFinalize, when a start-up ran without a shut-down after it. Run as
// the library is unloaded: a host that unloads it without finalizing (after
// a failed start-up, say) must not leave the plug-in's threads, engine or
// proxy callback running in unmapped code.
void finalizeIfStarted() noexcept;

// The exit-time path, for a host that calls exit() between initialize and
// finalize: it runs from the exit handlers (LxSetProcessExitCallback),
// before the engine's destructors and after the exiting thread's
// thread-local storage is gone. It logs nothing and calls no engine
// function: it stops the plug-in's threads, keeps the retry queue in its
// file and lets the process end. Unloading later finds nothing started.
void exitWithoutFinalize() noexcept;

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_LIFECYCLE_H
