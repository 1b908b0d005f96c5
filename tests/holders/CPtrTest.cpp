// lx::CPtr, through OpenSSL objects; the sanitizer builds catch a holder
// that frees what it gave up or what it did not own.
#include "OpenSslPtr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Checks move construction and then move assignment, since a holder implements the two apart. The
// raw pointer is kept aside so that each new owner can be compared with it.
TEST(CPtr, MoveLeavesTheSourceEmpty) {
    lx::X509Ptr first(X509_new());
    X509* const object = first.get();
    lx::X509Ptr second(std::move(first));
    EXPECT_TRUE(first == nullptr);
    EXPECT_EQ(second.get(), object);
    lx::X509Ptr third;
    third = std::move(second);
    EXPECT_TRUE(second == nullptr);
    EXPECT_EQ(third.get(), object);
}

TEST(CPtr, ReleaseGivesUpOwnership) {
    lx::X509Ptr held(X509_new());
    X509* const object = held.get();
    X509* const released = held.release();
    EXPECT_EQ(released, object);
    EXPECT_FALSE(held);
    // The holder is empty by now, so this is the one free of the object.
    X509_free(released);
}

TEST(CPtr, RetainFreesOnlyTheReferenceItTook) {
    // Holds the one reference that this test frees itself. The uses of object after the inner
    // block would touch freed memory if the holder had dropped this reference too.
    X509* const object = X509_new();
    {
        lx::X509Ptr retained = lx::X509Ptr::retain(object);
        EXPECT_EQ(retained.get(), object);
    }
    EXPECT_EQ(X509_set_version(object, X509_VERSION_3), 1);
    EXPECT_EQ(X509_get_version(object), X509_VERSION_3);
    X509_free(object);
    EXPECT_FALSE(lx::X509Ptr::retain(nullptr));
}

TEST(CPtr, InitializeIntoFreesTheOldObjectAndTakesTheNewOne) {
    const unsigned char der[] = {0x02, 0x01, 0x05};  // INTEGER 5
    lx::Asn1IntegerPtr number(ASN1_INTEGER_new());
    // d2i_ASN1_INTEGER moves the pointer it is given past the bytes it read, so it gets a copy.
    const unsigned char* in = der;
    ASSERT_NE(d2i_ASN1_INTEGER(number.initializeInto(), &in, sizeof der), nullptr);
    ASSERT_TRUE(number);
    EXPECT_EQ(ASN1_INTEGER_get(number.get()), 5);
}

TEST(CPtr, ResetFreesTheOldObject) {
    lx::BioPtr held(BIO_new(BIO_s_mem()));
    held.reset(BIO_new(BIO_s_mem()));
    EXPECT_TRUE(held != nullptr);
    held.reset();
    EXPECT_FALSE(held);
}

}  // namespace
