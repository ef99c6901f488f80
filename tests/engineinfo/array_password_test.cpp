/*
 * Checks how stored array passwords are told apart, decoded and sealed, using key files that exist
 * only during each test. ArrayPassword::decode picks between cipher text and wrapped hex, while
 * KXSOSnapInfo offers both methods directly as encrypt/decrypt and encryptv2/decryptv2. Failures
 * are observed through return values, the Failure record and the captured log.
 */
#include <gtest/gtest.h>

#include <string>

#include "ArrayKeys.h"
#include "CaptureLog.h"
#include "KXPassword.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"
#include "engineinfo/ArrayPassword.h"

namespace {

// Members are built in this order and destroyed in reverse: the key settings exist before info
// does, and job must come before info, which is constructed from it.
class ArrayPasswordTest : public ::testing::Test {
protected:
    ArrayKeys keys;
    CaptureLog log;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info{job, 7, EvEvent(812)};
};

TEST_F(ArrayPasswordTest, StoredFormIsToldByLengthAndMarker)
{
    // 511 characters beginning with "3" are cipher text: the cipher refuses it.
    std::string plain;
    ArrayPassword::Failure failure;
    EXPECT_FALSE(ArrayPassword::decode("3" + std::string(510, 'a'), plain, failure));
    EXPECT_TRUE(failure.cipher);

    // 512 characters go to the key unwrap, which raises on odd-length hex.
    failure = ArrayPassword::Failure();
    // The marker is not part of the hex, so 511 digits remain, an odd number.
    EXPECT_FALSE(ArrayPassword::decode("3" + std::string(511, 'a'), plain, failure));
    EXPECT_FALSE(failure.cipher);
    EXPECT_FALSE(failure.message.empty());
}

TEST_F(ArrayPasswordTest, BothStoredFormsDecode)
{
    const std::string secret(249, 'p');  // wraps to 264 bytes: 528 hex digits
    std::string wrapped = "3" + ArrayPassword::wrap(secret, nullptr);
    // With the marker the text has 529 characters. If it were shorter than 512, decode would take
    // it for cipher text and the first case below would test the wrong path.
    ASSERT_GE(wrapped.size(), 512u);
    std::string cipherText;
    ASSERT_TRUE(info.encrypt("s3cret", cipherText));

    struct Case { std::string stored, plain; };
    // The last case fixes the rule for an empty stored password: decoding succeeds and gives an
    // empty text.
    const Case cases[] = {{wrapped, secret}, {cipherText, "s3cret"}, {"", ""}};
    for (const Case& c : cases) {
        std::string plain;
        ArrayPassword::Failure failure;
        EXPECT_TRUE(ArrayPassword::decode(c.stored, plain, failure)) << c.stored;
        EXPECT_EQ(plain, c.plain);
    }
}

TEST_F(ArrayPasswordTest, CipherTextThatCannotFitTheAreaIsRefused)
{
    std::string plain;
    ArrayPassword::Failure failure;
    EXPECT_FALSE(ArrayPassword::decode(std::string(ArrayPassword::kCipherAreaSize, 'G'), plain, failure));
    EXPECT_TRUE(failure.cipher);
    EXPECT_TRUE(plain.empty());
}

TEST_F(ArrayPasswordTest, KeyWrapRoundTripsWithNullAndGivenKeys)
{
    for (const char* key : {static_cast<const char*>(nullptr), "plug-in key"}) {
        std::string wrapped, back;
        // The explicit length keeps the zero byte inside the value; built from the bare literal,
        // the string would end after "pa".
        ASSERT_TRUE(info.encryptv2(std::string("pa\0ss", 5), wrapped, key));
        EXPECT_NE(wrapped[0], '3');
        EXPECT_TRUE(info.decryptv2(wrapped, back, key));
        EXPECT_EQ(back, std::string("pa\0ss", 5));
    }
}

TEST_F(ArrayPasswordTest, KeyWrapRefusesAnotherKeyAndTheMarker)
{
    // The old content shows that a failed unwrap clears its output instead of leaving stale text
    // behind.
    std::string wrapped, back = "left over";
    ASSERT_TRUE(info.encryptv2("password", wrapped, "one key"));
    EXPECT_FALSE(info.decryptv2(wrapped, back, "another key"));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(log.contains("Unable to decrypt the string. error ["));
    // The key is right this time, so the leading "3" alone causes the refusal: a caller must strip
    // the marker before unwrapping.
    EXPECT_FALSE(info.decryptv2("3" + wrapped, back, "one key"));
}

TEST_F(ArrayPasswordTest, KeyWrapRefusesEmptyInput)
{
    // Empty input is turned down before the output is touched, unlike a failed unwrap, which
    // empties it.
    std::string out = "kept";
    EXPECT_FALSE(info.encryptv2("", out, nullptr));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(info.decryptv2("", out, nullptr));
    EXPECT_TRUE(log.contains("Empty string passed for encryption"));
    EXPECT_TRUE(log.contains("Empty string passed for decryption"));
}

TEST_F(ArrayPasswordTest, NoWrapKeyFileMeansNoWrapWithTheNullKey)
{
    // The object already exists when the setting goes away, so the key file has to be looked up
    // when wrapping, not at construction. A key given by the caller does not need the file.
    keys.store().erase("Platform", "sPasswordWrapKeyFile");
    std::string out;
    EXPECT_FALSE(info.encryptv2("password", out, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("Unable to encrypt the string. error ["));
    EXPECT_TRUE(info.encryptv2("password", out, "a key of its own"));
}

TEST_F(ArrayPasswordTest, PlainCipherRoundTripsAndLogsFailures)
{
    std::string sealed, back;
    ASSERT_TRUE(info.encrypt("admin pw", sealed));
    EXPECT_TRUE(info.decrypt(sealed, back));
    EXPECT_EQ(back, "admin pw");
    EXPECT_FALSE(info.decrypt("not a cipher text", back));
    EXPECT_TRUE(log.contains("Unable to decrypt the Password."));
    // No captured log line, from success or failure, may carry the password in clear.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find("admin pw"), std::string::npos) << line;
}

} // namespace
