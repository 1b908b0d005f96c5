// Code-signature inspection of files on disk, with allow and deny lists of
// signer names, process-to-file lookup and signature-checked library loading.
// Exported from the plug-in library for other components of the service.
#ifndef LX_SIGNATRUE_H
#define LX_SIGNATRUE_H

#include <google/protobuf/repeated_field.h>

#include <string>

#include "ObrixX.pb.h"

#define LX_SIGN_EXPORT __attribute__((visibility("default")))

namespace lum {
namespace obrix {

// One object must not be inspected from two threads at once (obtainedFrom
// is written by every inspection); separate objects may.
class LX_SIGN_EXPORT LxSignatrue {
public:
    LxSignatrue();
    ~LxSignatrue();

    // -1 for a null path or one that cannot become a URL, else 0; the verdict
    // is in isSigned. `info` (may be null) is appended to, never cleared.
    int isFileSigned(const char* path, bool checkResources, bool& isSigned, SignInfo* info);
    bool isFileSigned(const char* path);
    int getFileSignature(const char* path, bool checkResources, SignInfo* info);
    // Origin class of the last inspection that recorded one ("Unknown" until then).
    const char* getObtainedFrom();

    bool WhiteListIsEmpty();
    // A name matches an entry when it begins with the entry's whole text;
    // an empty entry matches every name. An entry that could not be
    // deciphered matches no name in the allow list and every name in the
    // deny list (the lists fail closed).
    bool inWhiteList(const char* name);
    bool inBlackList(const char* name);

    // Replace a list with the deciphered entries (enciphered by NewEncryptStr).
    // An entry that does not decipher stays in the list as one that cannot
    // match by its text (so a list that held entries is in use), logged at
    // level 4 with its position; one that deciphers to "" is kept as "" and
    // logged at level 4 too, since it matches every name.
    void setBlackListEncrypt(const google::protobuf::RepeatedPtrField<std::string>& entries);
    void setWhiteListEncrypt(const google::protobuf::RepeatedPtrField<std::string>& entries);

    // Appends the file the process runs, as the open-files listing shows it
    // from `column` on, joined by single spaces; advances `column`.
    void getBinaryPathForPid(const int& pid, std::string& path, int& column);
    void getBinaryPathForPid(const int& pid, std::string& path);
    bool isProcessSigned(const int& pid);

private:
    friend int LxSignInspectFile(LxSignatrue& self, const char* openPath, const char* shownPath,
                                 bool checkResources, bool& isSigned, SignInfo* info);

    google::protobuf::RepeatedPtrField<std::string> blackList;
    google::protobuf::RepeatedPtrField<std::string> whiteList;
    std::string obtainedFrom;
};

// dlopen(fileName, mode) when checkSignature is false; otherwise only when
// the file's signature is valid, trusted and (for a non-empty allow list)
// signed by an allowed name. The file is opened once; the bytes checked are
// the bytes loaded (a sealed copy), even if the path is replaced meanwhile,
// and the log lines name fileName. Checking again a file that is loaded and
// unchanged since returns another reference to the loaded copy, as dlopen
// does for a path; RTLD_NOLOAD maps nothing and answers that reference or
// null.
LX_SIGN_EXPORT void* LxDlopen(
    const char* fileName, int mode, bool checkSignature,
    const google::protobuf::RepeatedPtrField<std::string>& whiteListEncrypted);

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGNATRUE_H
