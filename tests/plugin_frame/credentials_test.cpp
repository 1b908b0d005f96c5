// Plain credentials are overwritten before their memory is given back.
#include <gtest/gtest.h>

#include <string>

#include "Credentials.h"
#include "ObrixCommonMsg.pb.h"

using namespace lum::obrix;

namespace {

// The string's whole buffer, zeroes included, up to its capacity.
std::string bufferOf(const char* data, size_t capacity) { return std::string(data, capacity); }

TEST(Credentials, WipingOverwritesTheWholeBufferNotJustTheText) {
    std::string secret(100, 's');
    secret.resize(10);  // the buffer still holds the longer value
    const char* data = secret.data();
    const size_t capacity = secret.capacity();
    wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), data) << "the same buffer, kept";
    EXPECT_EQ(bufferOf(data, capacity), std::string(capacity, '\0'));
}

TEST(Credentials, MessagesLoseTheirCredentialsAtTheEndOfTheScope) {
    ProxyData message;
    const char* user = nullptr;
    const char* password = nullptr;
    {
        WipeOnExit<ProxyData> wipe(message);
        message.set_server_addr("proxy.example");
        message.set_user_name(std::string(40, 'u'));
        message.set_password(std::string(40, 'p'));
        user = message.user_name().data();
        password = message.password().data();
    }
    EXPECT_FALSE(message.has_user_name());
    EXPECT_FALSE(message.has_password());
    EXPECT_EQ(message.server_addr(), "proxy.example") << "only the credentials go";
    // The cleared fields keep their buffers, now zeroed.
    EXPECT_EQ(bufferOf(user, 40), std::string(40, '\0'));
    EXPECT_EQ(bufferOf(password, 40), std::string(40, '\0'));
}

TEST(Credentials, TheLogShowsWhetherAUserNameIsSetNotWhichOne) {
    EXPECT_STREQ(maskedCredential("alice"), "******");
    EXPECT_STREQ(maskedCredential(""), "");
    EXPECT_STREQ(maskedCredential(nullptr), "");
}

}  // namespace
