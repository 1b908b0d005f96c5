// The settings every send reads: enable_feedback, product_id,
// product_version and product_lang_code of g_fbeCfg. Whoever holds the write
// lock of g_rwlock_config publishes them as it releases the lock, as a copy
// behind a sequence lock; a send reads that copy without writing any shared
// memory (a read lock would write the lock's reader count, a line every send
// on every thread would then share). The copy is g_fbeCfg as a holder of the
// lock left it, so a send sees what a read under the lock would have seen.
#ifndef LX_FEEDBACK_SEND_SETTINGS_H
#define LX_FEEDBACK_SEND_SETTINGS_H

#include <string>

namespace lum {
namespace obrix {

struct SendSettings {
    bool enableFeedback = true;
    int productId = 0;
    std::string productVersion;
    bool hasLangCode = false;
    int langCode = 0;
};

// Publishes the values of g_fbeCfg; the caller holds the write lock.
void publishSendSettings() noexcept;

// The last published values; read from g_fbeCfg under the read lock before
// anything was published, or when the version text is too long for the copy.
SendSettings readSendSettings();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SEND_SETTINGS_H
