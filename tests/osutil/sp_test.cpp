/*
 * Exercises the SP holder with an object that counts its own deletions, so that sharing, clearing,
 * self-assignment and replacement can each be observed.
 */
#include <gtest/gtest.h>

#include "SP.h"

namespace {

struct Device : SPEnabled {
    explicit Device(int& a_deleted) : deleted(a_deleted) {}
    ~Device() override { ++deleted; }
    // Refers to the test's counter, which must be declared before the holder so that it outlives
    // the device.
    int& deleted;
    int number = 7;
};

} // namespace

TEST(SP, SharesOneObjectAndDeletesItWithTheLastHolder)
{
    int deleted = 0;
    {
        SP<Device> first(new Device(deleted));
        EXPECT_EQ(first->number, 7);
        SP<Device> second;
        second = first;
        SP<Device> third(second);
        EXPECT_EQ(static_cast<Device*>(third), static_cast<Device*>(first));
        EXPECT_EQ(first->references(), 3);
        // Drops the count from 3 to 2.
        first = static_cast<SPEnabled*>(nullptr);
        SP<Device>& same = second;  // through a reference, as a self-assignment happens in real code
        second = same;
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(SP, AssigningAnotherObjectLetsGoOfTheFirst)
{
    int deleted = 0;
    SP<Device> holder(new Device(deleted));
    holder = new Device(deleted);
    // The old device goes during the assignment, not at the end of scope.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(holder->references(), 1);
}
