// Proxy credentials are kept enciphered in the settings and handled in plain
// text only in zeroed, fixed-size buffers that are wiped after use.
#ifndef LX_FEEDBACK_CREDENTIALS_H
#define LX_FEEDBACK_CREDENTIALS_H

#include <cstddef>
#include <string>

namespace lum {
namespace obrix {

// Size of the buffers the cipher works in; texts this long or longer cannot
// be enciphered or deciphered.
constexpr size_t kCipherBufferSize = 40960;

// The plain text of an enciphered credential; false (and "") when it is too
// long for the cipher's buffer.
bool decipherCredential(const std::string& enciphered, std::string& plain);

// The enciphered form of a plain credential; false when it is too long.
bool encipherCredential(const std::string& plain, std::string& enciphered);

// Zeroing that the compiler may not drop, for memory that held secrets.
void wipeSecret(void* data, size_t size);
// Overwrites the string's whole buffer (its capacity, not just its length)
// and empties it.
void wipeSecret(std::string& text);

// Overwrites and clears the user name and password of a message that holds
// them in plain text (ProxyData, FbProxyInfo).
template <typename Message>
void wipeCredentials(Message& message) {
    wipeSecret(*message.mutable_user_name());
    wipeSecret(*message.mutable_password());
    message.clear_user_name();
    message.clear_password();
}

// Wipes a message's or a string's credentials when the scope ends, on every
// path out of it.
template <typename Holder>
class WipeOnExit {
public:
    explicit WipeOnExit(Holder& holder) : holder_(holder) {}
    ~WipeOnExit() { wipe(holder_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    static void wipe(std::string& text) { wipeSecret(text); }
    template <typename Message>
    static void wipe(Message& message) {
        wipeCredentials(message);
    }
    Holder& holder_;
};

// The form in which a user name appears in the log: whether one is set, not
// what it is.
const char* maskedCredential(const char* text);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_CREDENTIALS_H
