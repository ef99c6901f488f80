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
    };
    for (const Case& c : kCases)
        EXPECT_EQ(kxMaskOptionPasswords(c.text), c.masked) << c.text;
    EXPECT_EQ(kxMaskedCommandText({"/bin/mount", "-o", "password=x,ro", "{user:u,password:y}", "/mnt/a b"}),
              "/bin/mount -o password=******,ro {user:u,password:******} /mnt/a b");
}
