#include <gtest/gtest.h>

#include <string>

#include "records/PasswordMask.h"

TEST(MaskPasswordValues, HidesEveryPasswordValueAndKeepsTheRest)
{
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case kCases[] = {
        {"{hostName:ctl,hostPassword:s3cret,port:1}", "{hostName:ctl,hostPassword:******,port:1}"},
        {"{PASSWORD:x}", "{PASSWORD:******}"},
        {"{a:1,b:2}", "{a:1,b:2}"},
        {"", ""},
        {"plain text", "plain text"},
        // a key at the very start, as the record finder reads it
        {"hostPassword:s3cret,port:1", "hostPassword:******,port:1"},
        {" password : s3cret}", " password :******}"},
        // a password inside a nested value
        {"{vm:{user:u,password:s3cret},n:1}", "{vm:{user:u,password:******},n:1}"},
        {"{list:[{password:a},{password:b}]}", "{list:[{password:******},{password:******}]}"},
        {"{password:ab{cd,n:1}", "{password:******,n:1}"},
        // a name followed by no colon is no key
        {"{password,x:1}", "{password,x:1}"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(kxMaskPasswordValues(c.text), c.masked) << c.text;
}

namespace {

// Whether a text holds a_secret or any run of four or more of its bytes.
bool leaks(const std::string& a_text, const std::string& a_secret)
{
    for (size_t i = 0; i + 4 <= a_secret.size(); ++i)
        if (a_text.find(a_secret.substr(i, 4)) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(MaskPasswordValues, APasswordIsHiddenWholeWhereverItsReaderEndsIt)
{
    struct Case {
        std::string text;
        std::string masked;
    };
    // The record texts put a backslash before "," and "}" in values.
    const Case kCases[] = {
        {"{hostUserName:a,hostPassword:Zq7\\,Xw\\}9\\\"Kp,reserve1:0}", "{hostUserName:a,hostPassword:******,reserve1:0}"},
        {"{\"user\":\"u\",\"pass\":\"Zq7,Xw}9\\\"Kp\",\"n\":1}", "{\"user\":\"u\",\"pass\":******,\"n\":1}"},
        // The record finder knows no quotes: a "," inside a quoted value starts a key for it.
        {"{\"note\":\"a,pass:b\",\"bypass\":\"open\"}", "{\"note\":\"a,pass:******,\"bypass\":\"open\"}"},
        {"{hostName:\"ctl1,userName:admin,hostPassword:Zq7Xw9Kp,hostid:1}",
         "{hostName:\"ctl1,userName:admin,hostPassword:******,hostid:1}"},
        {"{\"a,pass:Zq7Xw9Kp,n:1}", "{\"a,pass:******,n:1}"},
        {"{a:\"x\\\",password:Zq7Xw9Kp}", "{a:\"x\\\",password:******}"},
        // ... and its quoted password value is hidden through its closing quote.
        {"{hostName:\"ctl1,hostPassword:\"Zq7,Xw}9\\\"Kp\",n:1}", "{hostName:\"ctl1,hostPassword:******,n:1}"},
        {"{a:\"x,pwd: \"Zq7,Xw}9\\\"Kp\"}", "{a:\"x,pwd:******}"},
        {"$1vcname:vc%%$2user:u%%$3pass:Zq7,Xw}9\"Kp%%$5esxn:e%%", "$1vcname:vc%%$2user:u%%$3pass:******%%$5esxn:e%%"},
        {"$3pass:Zq7,Xw}9\"Kp", "$3pass:******"},
        {"{Pass:x,passwd:y,pwd:z,userPassword:w}", "{Pass:******,passwd:******,pwd:******,userPassword:******}"},
        {"{passenger:x,bypass:y,passes:z}", "{passenger:x,bypass:y,passes:z}"},
        {"{note:it\"s,password:Zq7Xw9Kp}", "{note:it\"s,password:******}"},
        // A state value ending in "%": its entry ends at the last two of the run.
        {"$3pass:pw%%%$5esxn:e%%", "$3pass:******%%$5esxn:e%%"},
        {"$3pass:pn%%$3pass:pw%%%sxn:e%%", "$3pass:******%%$3pass:******%%sxn:e%%"},
        // The record finder knows no escapes: it reads "pass" after "\," or "\{" as a key.
        {"\\,pass:Z}", "\\,pass:******}"},
        {"\\{pass:\\,", "\\{pass:******"},
        {"{a:x\\,password:Zq7Xw9Kp}", "{a:x\\,password:******}"},
    };
    for (const Case& c : kCases) {
        const std::string masked = kxMaskPasswordValues(c.text);
        EXPECT_EQ(masked, c.masked) << c.text;
        EXPECT_FALSE(leaks(masked, "Zq7,Xw}9\"Kp")) << c.text;
        EXPECT_FALSE(leaks(masked, "Zq7Xw9Kp")) << c.text;
    }
    EXPECT_FALSE(kxNamesPassword("bypass"));
    EXPECT_TRUE(kxNamesPassword("\"pass\""));
}

TEST(PasswordMask, OptionTextsAndCommandsHideTheirPasswords)
{
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case kCases[] = {
        {"ro,username=u,password=s3cret,vers=3", "ro,username=u,password=******,vers=3"},
        {"PassWord=a=b", "PassWord=******"},
        {"password", "password"},   // no value
        {",,", ",,"},
        {"", ""},
        // a quoted value is hidden through its closing quote, commas and all
        {"ro,password=\"Qa,Comma9\",vers=3", "ro,password=******,vers=3"},
        {"password=\"Qa,,Comma9,x\"y,vers=3", "password=******,vers=3"},
        {"password=\"Qa\\\",Comma9\",vers=3", "password=******,vers=3"},  // an escaped quote
        {"password=\"Qa,Comma9", "password=******"},                         // never closed
        {"password= \"Qa,Comma9\",vers=3", "password=******,vers=3"},
        {"password=Qa\",Comma9\",vers=3", "password=******,vers=3"},  // a quote opened inside
        {"password=Qa\\\",Comma9,vers=3", "password=******,Comma9,vers=3"},  // an escaped one
        {"user=\"u,v\",password=\"Qa,Comma9\"", "user=\"u,v\",password=******"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(kxMaskOptionPasswords(c.text), c.masked) << c.text;
    const std::vector<std::string> pieces = {"ro", "password=\"Qa", "", "Comma9\"", "vers=3", "pwd=\"x\"", "y"};
    EXPECT_EQ(kxMaskOptionPieces(pieces),
              (std::vector<std::string>{"ro", "password=******", "******", "******", "vers=3", "pwd=******", "y"}));
    EXPECT_EQ(kxMaskedCommandText({"/bin/mount", "-o", "password=x,ro", "{user:u,password:y}", "/mnt/a b"}),
              "/bin/mount -o password=******,ro {user:u,password:******} /mnt/a b");
}
