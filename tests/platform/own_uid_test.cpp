// How the host tests' own uid is picked from what was read of the host: an
// id mapped as a uid and as a gid both, far from the ids accounts are
// given where the namespace maps such, and none that a subordinate range,
// a process, an account or another's claim has; where none is left, why.
#include <gtest/gtest.h>

#include <string>

#include "OwnUid.h"

namespace {

// Hands pickFreeId snapshots of a host built by hand, with a spread and a callback that names
// taken ids, then checks the id picked or the reason given. The first test walks the fallbacks
// from far-up ids down to those below 1000; the second leaves no id free and compares the whole
// message. kFar is the id expected at spread 0 where nearly all ids are mapped and none is taken.
constexpr uint64_t kFar = 0x7A000000;

IdsSeen mapping(uint64_t a_uids, uint64_t a_gids)
{
    IdsSeen seen;
    // First id inside, count, first id outside: the count comes before the outside id, unlike in a
    // line of uid_map.
    seen.uids = {{0, a_uids, 0}};
    seen.gids = {{0, a_gids, 0}};
    seen.aside = {0, 65534, 65535};
    return seen;
}

TEST(OwnUidPick, AFreeIdOfTheMostFarOffKindTheNamespaceMaps)
{
    const IdsSeen host = mapping(4294967295u, 4294967295u);
    const IdsSeen container = mapping(65536, 65536);
    IdsSeen fewGids = mapping(65536, 61000);
    IdsSeen farRanges = host;
    // The second range covers the far-up ids from kFar - 10 on, so the pick falls back to 65536,
    // still below the first range's 100000.
    farRanges.subordinate = {{100000, 65536}, {kFar - 10, 0x2000000}};
    IdsSeen running = host;
    running.held = {0, kFar, kFar + 1};
    IdsSeen runningBelow = container;
    runningBelow.held = {65533};
    IdsSeen shifted;  // a container's: 0-65535 inside, 100000 on outside
    shifted.uids = {{0, 65536, 100000}};
    shifted.gids = {{0, 65536, 100000}};
    IdsSeen accounts = mapping(1001, 1001);
    struct Case {
        const char* name;
        const IdsSeen& seen;
        uint64_t spread;
        uint64_t namedFrom, namedTo;  // the ids a_whyNot names
        uint64_t want;
    };
    // The spread is an offset that wraps round the candidates: 60001 to 65533 are 5533 ids, so
    // 5540 gives 60001 + 7. With 61000 gids only 999 remain, and 1000 gives 60002. Offset 5532
    // lands on 65533, which is held, so the pick goes round to 60001.
    const Case cases[] = {
        {"the host's, far up", host, 0, 0, 0, kFar},
        {"the host's, spread", host, 0x1000005, 0, 0, kFar + 5},
        {"the host's, the first ones named", host, 0, kFar, kFar + 3, kFar + 3},
        {"the host's, some a process's", running, 0, 0, 0, kFar + 2},
        {"far up in subordinate ranges: above 16 bits", farRanges, 0, 0, 0, 65536},
        {"a container's 65,536: past useradd's", container, 0, 0, 0, 60001},
        {"a container's 65,536, spread round past nobody", container, 5533 + 7, 0, 0, 60008},
        {"a container's 65,536, a process's id skipped", runningBelow, 5532, 0, 0, 60001},
        {"a container's 65,536, those past useradd's named", container, 0, 60001, 65536, 1000},
        {"fewer gids than uids", fewGids, 1000, 0, 0, 60002},
        {"a shifted container's, as it sees them", shifted, 0, 0, 0, 60001},
        {"0-1000, an account's past the system's", accounts, 0, 1000, 1001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uid_t id = 0;
        std::string why;
        // An empty answer leaves the id free. The range is half-open: 0, 0 names nothing, and
        // 1000, 1001 names 1000 alone.
        auto named = [&](uid_t a_id) { return std::string(a_id >= c.namedFrom && a_id < c.namedTo ? "named" : ""); };
        EXPECT_TRUE(pickFreeId(c.seen, c.spread, named, id, why)) << why;
        EXPECT_EQ(id, c.want);
    }
}

TEST(OwnUidPick, NoneLeftSaysWhatTookThem)
{
    IdsSeen onlyRoot;  // an unprivileged user's namespace
    onlyRoot.uids = {{0, 1, 1000}};
    onlyRoot.gids = {{0, 1, 1000}};
    onlyRoot.aside = {0};
    IdsSeen accounts = mapping(1001, 1001);
    // Only 0 of the ids aside is mapped here, so 1001 - 1 - 2 leaves 998 for the callback to name.
    accounts.held = {5, 7};
    IdsSeen covered = mapping(65536, 65536);
    // Covers 1 to 65536, thus 65534 and 65535 too, yet each id counts once, as aside first: 3 +
    // 65533 = 65536.
    covered.subordinate = {{1, 65536}};
    IdsSeen apart;
    // uids 0 to 999 and gids 1000 to 1999 share no id, so none counts as mapped.
    apart.uids = {{0, 1000, 0}};
    apart.gids = {{1000, 1000, 1000}};
    struct Case {
        const char* name;
        const IdsSeen& seen;
        std::string why;
    };
    const std::string of = "no uid of the test's own is free here: this user namespace maps ";
    const std::string maps = " as a uid and as a gid (/proc/self/uid_map and gid_map), of which ";
    const std::string aside = " kept aside (root, nobody, the overflow ids), ";
    const Case cases[] = {
        {"root alone mapped", onlyRoot,
         of + "1 id" + maps + "1" + aside + "0 in an /etc/subuid or /etc/subgid range, 0 held by a process"},
        {"0-1000, each named or a process's", accounts,
         of + "1001 ids" + maps + "1" + aside +
             "0 in an /etc/subuid or /etc/subgid range, 2 held by a process, 998 named"},
        {"a subordinate range over them", covered,
         of + "65536 ids" + maps + "3" + aside + "65533 in an /etc/subuid or /etc/subgid range, 0 held by a process"},
        {"uids and gids apart", apart,
         of + "0 ids" + maps + "0" + aside + "0 in an /etc/subuid or /etc/subgid range, 0 held by a process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uid_t id = 0;
        std::string why;
        EXPECT_FALSE(pickFreeId(c.seen, 17, [](uid_t) { return std::string("named"); }, id, why)) << id;
        EXPECT_EQ(why, c.why);
    }
}

} // namespace
