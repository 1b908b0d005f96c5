// Result codes of the engine's C functions. They are part of the interface:
// values never change and new ones are only appended (see ERRORS.md).
#pragma once

namespace lxfb {

enum Result : int {
    kOk = 0,
    kErrInvalidArgument = -1,  // null pointer, negative or absurd length
    kErrNotInitialized = -2,   // LX_FB_initEng has not been called
    kErrUnknownContext = -3,   // not a live context of this engine
    kErrUnknownOption = -4,    // option number not known
    kErrBadOptionValue = -5,   // wrong length or value out of range
    kErrUnknownHandle = -6,    // not a live record handle
    kErrUnknownProperty = -7,  // property number not known
    kErrUnknownDataKind = -8,  // data kind not known
    kErrValueTooLarge = -9,    // property, path, blob or option over its limit
    kErrRecordTooLarge = -10,  // the whole record over the per-record limit
    kErrFileUnreadable = -11,  // the attached file cannot be read when sending
    kErrNotStarted = -12,      // service not started
    kErrAlreadyStarted = -13,  // service already running
    kErrSpoolFull = -14,       // unacknowledged records over the spool cap
    kErrDiskWrite = -15,       // writing the spool or a state file failed
    kErrWorkDir = -16,         // working directory missing, not a directory, unusable
    kErrWorkDirBusy = -17,     // another context holds the working directory
    kErrSpoolCorrupt = -18,    // state files of the working directory unreadable
    kErrBufferTooSmall = -19,  // output buffer too small
    kErrRandom = -20,          // the random generator failed
    kErrOutOfMemory = -21,     // allocation failed
    kErrTooManyHandles = -22,  // live handle limit reached
    kErrAlreadySent = -23,     // the handle's record was already accepted
    kErrContextGone = -24,     // the handle's context was freed
    kErrInternal = -25,        // unexpected failure inside the engine
    kErrTransportInit = -26,   // libcurl could not be initialised
    kErrServerFailing = -27,   // the server fails; records refused until an upload succeeds
};

const char* resultText(int code);

}  // namespace lxfb
