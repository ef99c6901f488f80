/*
 * Checks hashing, hex conversion, key wrapping and password sealing, by fixed vectors and by round
 * trips. The first tests build a cipher from a raw key and hand it to the key wrap. The password
 * tests share a fixture that writes a key file to a temporary directory and names it in the
 * settings; KXPassword gets no key from them, so they steer it by changing the file, its mode or
 * the setting between calls. Hex and key wrap failures arrive as KxException, password failures as
 * a false result with an errno value kept for getLastError.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "CaptureLog.h"
#include "KXPassword.h"
#include "KxException.h"
#include "Kxc.h"
#include "KxcAES.h"
#include "KxcKeyWrap.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

namespace {

KxcBucket fromHex(const std::string& a_hex) { return Kxc::hex2bin(a_hex); }

// The key's own size goes to setKey, which judges it: the vectors bring 24 bytes, a SHA-256 digest
// 32, and a key of 5 bytes throws here.
KxcAES aesKey(const KxcBucket& a_key)
{
    KxcAES aes;
    aes.setKey(a_key.getData(), a_key.getSize());
    return aes;
}

} // namespace

TEST(Kxc, Sha256)
{
    struct Case {
        const char* in;
        const char* digest;
    };
    const Case kCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Kxc::bin2hex(Kxc::sha256(c.in, std::strlen(c.in))), c.digest) << c.in;
}

TEST(Kxc, Hex)
{
    // The explicit length of 4 is needed, since a string built from the bare literal would end at
    // its leading zero byte.
    EXPECT_EQ(Kxc::bin2hex(KxcBucket(std::string("\x00\x7f\xff\x10", 4))), "007fff10");
    EXPECT_EQ(Kxc::hex2bin("00FFaB"), KxcBucket(std::string("\x00\xff\xab", 3)));
    EXPECT_EQ(Kxc::hex2bin("").getSize(), 0u);
    // One digit short of a pair, a letter beyond f and a blank are each refused, not skipped.
    for (const char* bad : {"0", "0g", "zz", "3 "})
        EXPECT_THROW(Kxc::hex2bin(bad), KxException) << bad;
}

TEST(KxcKeyWrap, MatchesTheVectorsOfRfc5649)
{
    struct Case {
        const char* kek;
        const char* key;
        const char* wrapped;
    };
    // Neither key fills whole blocks of 8 bytes, so both need padding: 20 bytes are padded to 24
    // and 7 to 8, and with the 8 bytes of the integrity block they wrap to 32 and 16.
    const Case kCases[] = {
        {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "c37b7e6492584340bed12207808941155068f738",
         "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
        {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369", "afbeb0f07dfbf5419200f2ccb50bb24f"},
    };
    for (const Case& c : kCases) {
        KxcAES aes = aesKey(fromHex(c.kek));
        KxcKeyWrap wrap(aes);
        EXPECT_EQ(Kxc::bin2hex(wrap.wrap(fromHex(c.key))), c.wrapped) << c.key;
        EXPECT_EQ(Kxc::bin2hex(wrap.unWrap(fromHex(c.wrapped))), c.key) << c.key;
    }
}

TEST(KxcKeyWrap, OutlivesTheCipherItWasBuiltOver)
{
    // The cipher is a temporary that is gone when this statement ends, so the wrap must hold what
    // it needs of it by itself.
    KxcKeyWrap wrap(aesKey(Kxc::sha256("key text", 8)));
    KxcBucket plain(std::string("array password"));
    EXPECT_EQ(wrap.unWrap(wrap.wrap(plain)), plain);
}

TEST(KxcKeyWrap, RefusesAnotherKeyAndAlteredData)
{
    std::string keyText = "{00000000-0000-0000-0000-000000000000}";
    KxcAES aes = aesKey(Kxc::sha256(keyText.data(), keyText.size()));
    KxcAES other = aesKey(Kxc::sha256("other", 5));
    KxcBucket wrapped = KxcKeyWrap(aes).wrap(KxcBucket(std::string("array password")));
    EXPECT_EQ(KxcKeyWrap(aes).unWrap(wrapped), KxcBucket(std::string("array password")));
    EXPECT_THROW(KxcKeyWrap(other).unWrap(wrapped), KxException);
    KxcBucket altered = wrapped;
    // One flipped bit must make unWrap throw; returning a wrong plain text would go unnoticed by
    // the caller.
    altered.getData()[3] ^= 1;
    EXPECT_THROW(KxcKeyWrap(aes).unWrap(altered), KxException);
    // Five bytes are no whole number of 8-byte blocks, so this cannot be wrapped data.
    EXPECT_THROW(KxcKeyWrap(aes).unWrap(KxcBucket("short", 5)), KxException);
    EXPECT_THROW(KxcKeyWrap(aes).wrap(KxcBucket()), KxException);
    // The data is valid here, which leaves the cipher without a key as the reason to throw.
    EXPECT_THROW(KxcKeyWrap(KxcAES()).wrap(KxcBucket("x", 1)), KxException);
    EXPECT_THROW(aesKey(KxcBucket("short", 5)), KxException);
}

namespace {

// Settings with a key file of the test's own.
class PasswordTest : public ::testing::Test {
protected:
    PasswordTest() { writeKey("first key material\n", 0600); }

    // The inner block closes the stream, so the text is on file before the mode changes and before
    // a cipher reads it. chmod sets the mode exactly, whatever the umask, which the tests of
    // refused modes depend on.
    void writeKey(const std::string& a_text, mode_t a_mode)
    {
        { std::ofstream(m_dir.file("key")) << a_text; }
        ::chmod(m_dir.file("key").c_str(), a_mode);
        m_store.set("Platform", "sPasswordKeyFile", m_dir.file("key"));
    }

    std::string encrypt(const char* a_plain)
    {
        char area[2048] = {};
        // Goes in as the room in the buffer and comes back as the length of the text without its
        // terminator.
        unsigned long length = sizeof(area);
        KXPassword cipher(0);
        EXPECT_TRUE(cipher.encrypt(a_plain, area, &length)) << cipher.getLastError();
        EXPECT_EQ(length, std::strlen(area));
        return area;
    }

    TempDir m_dir;
    MemoryConfigStore m_store;
};

} // namespace

TEST_F(PasswordTest, RoundTripsWithoutShowingThePassword)
{
    // Set up before the first call, so that whatever sealing and opening log is caught for the
    // checks at the end.
    CaptureLog log;
    for (const char* plain : {"s3cret!", "x", "pässwörd with blanks <and> tags"}) {
        std::string sealed = encrypt(plain);
        EXPECT_EQ(sealed.find(plain), std::string::npos);
        EXPECT_NE(sealed[0], '3');
        EXPECT_NE(encrypt(plain), sealed);  // a fresh nonce every time

        char out[2048] = {};
        unsigned long length = 2048;
        KXPassword cipher;
        ASSERT_TRUE(cipher.decrypt(sealed.c_str(), out, &length)) << cipher.getLastError();
        EXPECT_STREQ(out, plain);
        EXPECT_EQ(length, std::strlen(plain));
    }
    EXPECT_FALSE(log.contains("first key material"));
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(PasswordTest, FailuresSayWhy)
{
    std::string sealed = encrypt("s3cret!");
    std::string altered = sealed;
    // Picks a digit that surely differs from the one there, so the text is altered whatever the
    // nonce made of it.
    altered[10] = altered[10] == '0' ? '1' : '0';
    struct Case {
        std::string text;
        unsigned long capacity;
        long error;
    };
    // EBADMSG stands for a text of the right form that fails its integrity check, EINVAL for one
    // without that form.
    const Case kCases[] = {
        {altered, 2048, EBADMSG},
        {sealed.substr(0, sealed.size() - 2), 2048, EBADMSG},
        {"not a cipher text", 2048, EINVAL},
        {"G1abc", 2048, EINVAL},
        {"", 2048, EINVAL},
        {sealed, 7, ENOBUFS},  // no room for the terminator
    };
    for (const Case& c : kCases) {
        // Every failure must leave an empty string here, so no part of a password reaches a caller
        // who ignores the result.
        char out[2048] = {};
        unsigned long length = c.capacity;
        KXPassword cipher;
        EXPECT_FALSE(cipher.decrypt(c.text.c_str(), out, &length)) << c.text;
        EXPECT_EQ(cipher.getLastError(), c.error) << c.text;
        EXPECT_STREQ(out, "") << c.text;
    }

    char out[2048] = {};
    // Room enough for the 7 plain characters, but not for their longer sealed form.
    unsigned long length = 10;
    KXPassword cipher;
    EXPECT_FALSE(cipher.encrypt("s3cret!", out, &length));
    EXPECT_EQ(cipher.getLastError(), ENOBUFS);
}

TEST_F(PasswordTest, NeedsItsOwnKey)
{
    std::string sealed = encrypt("s3cret!");
    char out[2048] = {};
    unsigned long length = sizeof(out);
    // One object serves all the steps below, so the key file and the setting must be looked up at
    // each call; a key kept from an earlier call would hide the changes.
    KXPassword cipher;

    writeKey("another key", 0600);
    EXPECT_FALSE(cipher.decrypt(sealed.c_str(), out, &length));
    EXPECT_EQ(cipher.getLastError(), EBADMSG);

    writeKey("first key material", 0644);
    EXPECT_FALSE(cipher.decrypt(sealed.c_str(), out, &length));
    EXPECT_EQ(cipher.getLastError(), EACCES);

    // Nor one that others may write: they could choose the key.
    writeKey("first key material", 0602);
    EXPECT_FALSE(cipher.decrypt(sealed.c_str(), out, &length));
    EXPECT_EQ(cipher.getLastError(), EACCES);

    writeKey("first key material", 0640);  // the line end does not count
    EXPECT_TRUE(cipher.decrypt(sealed.c_str(), out, &length));

    // A file with nothing but a line end holds no key. The length is still 7 from the decryption
    // above, too little for a sealed text, so ENOKEY also shows that the key is checked before the
    // room.
    writeKey("\n", 0600);
    EXPECT_FALSE(cipher.encrypt("x", out, &length));
    EXPECT_EQ(cipher.getLastError(), ENOKEY);

    m_store.erase("Platform", "sPasswordKeyFile");
    length = sizeof(out);
    EXPECT_FALSE(cipher.encrypt("x", out, &length));
    EXPECT_EQ(cipher.getLastError(), ENOKEY);
    EXPECT_FALSE(cipher.decrypt(sealed.c_str(), out, &length));
    EXPECT_EQ(cipher.getLastError(), ENOKEY);

    // A setting that names an absent file gives the file's own error, unlike an absent setting.
    m_store.set("Platform", "sPasswordKeyFile", m_dir.file("missing"));
    EXPECT_FALSE(cipher.encrypt("x", out, &length));
    EXPECT_EQ(cipher.getLastError(), ENOENT);
}

TEST_F(PasswordTest, EveryByteOfALongKeyFileCounts)
{
    // The two keys agree in their first 5000 bytes and differ in the last five. A reader that
    // stopped at a shorter fixed size would see the same key twice, and the decryption would
    // succeed.
    std::string common(5000, 'k');
    writeKey(common + "first", 0600);
    std::string sealed = encrypt("s3cret!");
    writeKey(common + "other", 0600);
    char out[2048] = {};
    unsigned long length = sizeof(out);
    KXPassword cipher;
    EXPECT_FALSE(cipher.decrypt(sealed.c_str(), out, &length));
    EXPECT_EQ(cipher.getLastError(), EBADMSG);
}
