/*
 * Checks the text form in which mounts and volume groups are kept for a revert: values are
 * written, read back and compared, and the exact text is pinned too, so that a change made alike
 * in writer and reader still shows. Malformed text, and values the format cannot carry, must end
 * in a KxException, whose code and message codeOf() hands to the test. The last tests follow that
 * text onto a job's volumes as metadata and back out of it. Each test builds its own data through
 * the small helpers, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <functional>

#include "KxException.h"
#include "SMMetaDataInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "CaptureLog.h"
#include "FakeLVM.h"
#include "unix/RevertMetaData.h"

namespace {

MountInfo awkwardMount()
{
    MountInfo mount;
    mount.Path = "/data|one\\two";
    mount.device = "/dev/sd|b\\";
    mount.lv_device = "lv\\";
    mount.options = "rw,x=a|b\\c";
    mount.fsType = "ext4";
    mount.remount = true;
    mount.loopbackFS = true;
    mount.lv_uuid = "LVU";
    mount.vg_uuid = "VGU";
    mount.MetaDataId = 12;
    mount.volumeId = -7;
    mount.srcDevice = "src";
    mount.snpDevice = "snp";
    mount.localZoneMountPath = "/zone\\";
    return mount;
}

// Compares the fourteen fields that a mount line carries. The stanza is left out because it
// travels in a block of its own; a field added to the line needs a check here too.
void expectSameMount(const MountInfo& a_left, const MountInfo& a_right)
{
    EXPECT_EQ(a_left.Path, a_right.Path);
    EXPECT_EQ(a_left.device, a_right.device);
    EXPECT_EQ(a_left.lv_device, a_right.lv_device);
    EXPECT_EQ(a_left.options, a_right.options);
    EXPECT_EQ(a_left.fsType, a_right.fsType);
    EXPECT_EQ(a_left.remount, a_right.remount);
    EXPECT_EQ(a_left.loopbackFS, a_right.loopbackFS);
    EXPECT_EQ(a_left.lv_uuid, a_right.lv_uuid);
    EXPECT_EQ(a_left.vg_uuid, a_right.vg_uuid);
    EXPECT_EQ(a_left.MetaDataId, a_right.MetaDataId);
    EXPECT_EQ(a_left.volumeId, a_right.volumeId);
    EXPECT_EQ(a_left.srcDevice, a_right.srcDevice);
    EXPECT_EQ(a_left.snpDevice, a_right.snpDevice);
    EXPECT_EQ(a_left.localZoneMountPath, a_right.localZoneMountPath);
}

// Only pv1 can reach the written list: pv2 is marked not usable and pv3 has no entry in pv_map.
// VG_map is filled out of order to show that the text comes out sorted by key.
VGRevert group(const std::string& a_oldUuid, const std::string& a_metadata)
{
    VGRevert item;
    item.vg.uuid = a_oldUuid + "-new";
    item.vg.old_uuid = a_oldUuid;
    item.vg.vendor = "LVM2";
    item.metadata = a_metadata;
    item.metadata_id = 44;
    item.VG_map = {{"b", "2"}, {"a", "1"}};
    LVM::PV good;
    good.device = "/dev/sdc";
    LVM::PV bad;
    bad.device = "/dev/sdd";
    bad.pv_state = LVM::PV_NOT_USABLE;
    item.vg.pv_map = {{"pv1", good}, {"pv2", bad}};
    item.PV_list = {"pv1", "pv2", "pv3"};
    return item;
}

// Returns 0 when the call does not throw, and then leaves a_message as it was. An exception of
// another type passes through and fails the test.
int codeOf(const std::function<void()>& a_call, std::string* a_message = nullptr)
{
    try {
        a_call();
    } catch (const KxException& error) {
        if (a_message)
            *a_message = error.getMessage();
        return error.getErrno();
    }
    return 0;
}

void read(const std::string& a_text, std::list<MountInfo>& a_mounts, RevertVGMap& a_vgs)
{
    readRevertMetaData(a_text, a_mounts, a_vgs, 1);
}

} // namespace

TEST(RevertMetaData, MountLineEscapesAndReadsBack)
{
    const MountInfo mount = awkwardMount();
    std::string text = writeRevertMetaData({mount}, {});
    EXPECT_EQ(text, "[mountDetail]|/data\\|one\\\\two|/dev/sd\\|b\\\\|lv\\\\|rw,x=a\\|b\\\\c|ext4|1|1|LVU|VGU|12|-7|"
                    "src|snp|/zone\\\\\n");
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    read(text, mounts, vgs);
    ASSERT_EQ(mounts.size(), 1u);
    expectSameMount(mounts.front(), mount);
}

TEST(RevertMetaData, DefaultMountHasFixedForm)
{
    // Five empty strings, two flags, two empty uuids, the ids at -1 and three empty strings make
    // fourteen fields, each with a '|' before it, so an empty field still counts.
    EXPECT_EQ(writeMountLine(MountInfo()), "[mountDetail]||||||0|0|||-1|-1|||");
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    read(writeMountLine(MountInfo()), mounts, vgs);
    ASSERT_EQ(mounts.size(), 1u);
    expectSameMount(mounts.front(), MountInfo());
}

TEST(RevertMetaData, MountLinesOfWrongFieldCountAreRefused)
{
    // The default line with one '|' less and one more before the flags: thirteen and fifteen
    // fields instead of fourteen. The message must quote the line without its newline.
    for (const std::string line : {"[mountDetail]|||||0|0|||-1|-1|||", "[mountDetail]|||||||0|0|||-1|-1|||"}) {
        std::list<MountInfo> mounts;
        RevertVGMap vgs;
        std::string message;
        EXPECT_EQ(codeOf([&] { read(line + "\n", mounts, vgs); }, &message), kRevertMetaDataInvalid) << line;
        EXPECT_EQ(message, "invalid mount info data '" + line + "'");
    }
}

TEST(RevertMetaData, VolumeGroupItemRoundTrip)
{
    FakeLVM lvm;
    lvm.vendors.insert("LVM2");
    RevertVGMap source;
    source.put("old1", group("old1", "a <b> & c\nline two"));
    std::string text = writeRevertMetaData({}, source);
    // The metadata is escaped like XML text and keeps its own line breaks; the writer ends it with
    // one more newline so that [VG_map] starts a line. The list holds device paths, not the pv
    // names, so what is read back differs from the source's PV_list on purpose.
    EXPECT_EQ(text, "[vgItem]old1-new\n[vg_olduuid]old1\n[vendor]LVM2\n[metadata_id]44\n[metadata]\n"
                    "a &lt;b&gt; &amp; c\nline two\n[VG_map]\na=1\nb=2\n[PV_list]\n/dev/sdc\n[vgItemEnd]\n");
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    read(text, mounts, vgs);
    ASSERT_EQ(vgs.size(), 1u);
    const VGRevert& item = vgs.at("old1");
    EXPECT_EQ(item.vg.uuid, "old1-new");
    EXPECT_EQ(item.vg.vendor, "LVM2");
    EXPECT_EQ(item.metadata, "a <b> & c\nline two");
    EXPECT_EQ(item.metadata_id, 44);
    EXPECT_EQ(item.VG_map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(item.PV_list, (std::set<std::string>{"/dev/sdc"}));
    EXPECT_NE(item.lvm, nullptr);
}

TEST(RevertMetaData, MetadataTextEdges)
{
    // The reader must take off just the one newline the writer adds. Taking off more would lose
    // the newline that the second text ends with, and the empty lines closing the third.
    struct Case {
        std::string metadata;
    } cases[] = {{""}, {"ends with its own\n"}, {"\n\ninner empty lines\n\n"}};
    for (const Case& c : cases) {
        RevertVGMap source;
        source.put("g", group("g", c.metadata));
        std::string text = writeRevertMetaData({}, source);
        if (c.metadata.empty()) {
            EXPECT_NE(text.find("[metadata]\n\n[VG_map]\n"), std::string::npos);
        }
        std::list<MountInfo> mounts;
        RevertVGMap vgs;
        read(text, mounts, vgs);
        EXPECT_EQ(vgs.at("g").metadata, c.metadata);
    }
}

TEST(RevertMetaData, MapLineDirectlyAfterMetadataTagIsEmptyText)
{
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    // The metadata has no line at all here, not even the empty one the writer gives for empty
    // text, and both forms read as "". An empty line within [PV_list] is an entry, not an end, so
    // the set holds one empty string.
    read("[vgItem]u\n[vg_olduuid]o\n[metadata]\n[VG_map]\n[PV_list]\n\n[vgItemEnd]\n", mounts, vgs);
    EXPECT_EQ(vgs.at("o").metadata, "");
    EXPECT_EQ(vgs.at("o").PV_list, (std::set<std::string>{""}));
}

TEST(RevertMetaData, LaterItemOfSameOldUuidWins)
{
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    // Items are keyed by old uuid, so the second replaces the first. A map line is split at its
    // first '=': k=v=w gives key k and value v=w.
    read("[vgItem]first\n[vg_olduuid]o\n[metadata]\n\n[VG_map]\n[PV_list]\n[vgItemEnd]\n"
         "[vgItem]second\n[vg_olduuid]o\n[metadata]\n\n[VG_map]\nk=v=w\n[PV_list]\n[vgItemEnd]\n",
         mounts, vgs);
    ASSERT_EQ(vgs.size(), 1u);
    EXPECT_EQ(vgs.at("o").vg.uuid, "second");
    EXPECT_EQ(vgs.at("o").VG_map.at("k"), "v=w");
}

TEST(RevertMetaData, ReaderRefusalsAndEndOfText)
{
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[vgItem]u\n[metadata]\nx\n[VG_map]\nnoequals\n", "invalid VG map data 'noequals'"},
        {"[stanza:/p\n", "unexpected data '[stanza:/p'"},
        {"garbage\n", "unexpected data 'garbage'"},
        {"[mountDetail]x\n", "unexpected data '[mountDetail]x'"},
    };
    for (const Case& c : cases) {
        std::list<MountInfo> mounts;
        RevertVGMap vgs;
        std::string message;
        EXPECT_EQ(codeOf([&] { read(c.text, mounts, vgs); }, &message), kRevertMetaDataInvalid) << c.text;
        EXPECT_EQ(message, c.message);
    }
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    // An empty line between records ends the reading: the second mount is not taken, and the
    // garbage after it raises no error. Within an item an empty line is plain content, as the
    // metadata texts above show.
    read(writeMountLine(MountInfo()) + "\n\n" + writeMountLine(MountInfo()) + "\ngarbage\n", mounts, vgs);
    EXPECT_EQ(mounts.size(), 1u);
}

TEST(RevertMetaData, StanzasAttachToEarlierMountsOnly)
{
    CaptureLog log;
    MountInfo mount;
    mount.Path = "/p";
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    // The first stanza comes before the mount of its path, so its text is dropped even though that
    // mount follows. The second finds the mount and keeps its newline. Text after the closing
    // bracket, as the x here, does not make the line malformed.
    read("[stanza:/p]x\nearly\n[stanzaEnd]\n" + writeMountLine(mount) + "\n[stanza:/p]\nline\n[stanzaEnd]\n" +
             "[stanza:/q]\nlost\n[stanzaEnd]\n",
         mounts, vgs);
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts.front().stanza, "line\n");
    EXPECT_TRUE(log.contains("Can't find mount information for stanza with path '/q':"));
}

TEST(RevertMetaData, WriterRefusesWhatTheFormatCannotCarry)
{
    // Mount fields escape '|' and '\\' but not a newline, which would cut the line in two, so the
    // writer has to refuse it.
    MountInfo feed;
    feed.Path = "/a\nb";
    std::string message;
    EXPECT_EQ(codeOf([&] { writeRevertMetaData({feed}, {}); }, &message), kRevertMetaDataInvalid);
    EXPECT_NE(message.find("mount path '/a\nb'"), std::string::npos);

    // Each edit would change the meaning of the text when read. The key k=1 with value y would
    // come back as k with 1=y, a metadata line starting with [VG_map] would end the metadata
    // early, and a device named [vgItemEnd] would close the item.
    struct Case {
        void (*edit)(VGRevert&);
    } cases[] = {
        {[](VGRevert& a_item) { a_item.VG_map["[PV_list]x"] = "y"; }},
        {[](VGRevert& a_item) { a_item.VG_map["k=1"] = "y"; }},
        {[](VGRevert& a_item) { a_item.VG_map["k"] = "y\nz"; }},
        {[](VGRevert& a_item) { a_item.metadata = "ok\n[VG_map] inside"; }},
        {[](VGRevert& a_item) { a_item.vg.pv_map["pv1"].device = "[vgItemEnd]"; }},
        {[](VGRevert& a_item) { a_item.vg.vendor = "LVM\n2"; }},
    };
    for (const Case& c : cases) {
        // A fresh group that is valid before the edit, so the refusal can only come from the edit.
        std::map<std::string, VGRevert> vgs{{"g", group("g", "m")}};
        c.edit(vgs["g"]);
        EXPECT_EQ(codeOf([&] { writeRevertMetaData({}, vgs); }, &message), kRevertMetaDataInvalid);
        EXPECT_NE(message.find("volume group 'g'"), std::string::npos) << message;
    }
}

namespace {

// Volume ids run from 1 to a_count, and the messages expected below name them.
SMVolSnapInfo jobWithVolumes(int a_count)
{
    SMVolSnapInfo job;
    for (int i = 1; i <= a_count; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        job.addVolume(volume, false);
    }
    return job;
}

// Ref type 1 together with the volume's id ties the metadata to that volume;
// attachMetaDataToVolumes() is expected to use the same type.
void addVolumeMeta(SMVolSnapInfo& a_job, int a_volumeId, int a_type, const std::string& a_text)
{
    SMMetaDataInfo meta;
    meta.setRefType(1);
    meta.setRefId(a_volumeId);
    meta.setMetaDataType(a_type);
    meta.setMetaData(a_text);
    a_job.addMetaData(meta, true);
}

} // namespace

TEST(RevertMetaData, CollectsAcrossVolumes)
{
    CaptureLog log;
    SMVolSnapInfo job = jobWithVolumes(3);
    // Volume 1 has no revert text, which is only logged as long as another volume has it. Volumes
    // 2 and 3 must agree on the revert text, but their prepared lists may differ, and the first
    // one found is kept.
    addVolumeMeta(job, 2, kRevertMetaDataType, "T\n");
    addVolumeMeta(job, 2, kPreparedVGMetaDataType, "a|b|");
    addVolumeMeta(job, 3, kRevertMetaDataType, "T\n");
    addVolumeMeta(job, 3, kPreparedVGMetaDataType, "other|");
    std::string revert, prepared;
    collectRevertMetaData(job, revert, prepared, 1);
    EXPECT_EQ(revert, "T\n");
    EXPECT_EQ(prepared, "a|b|");
    EXPECT_TRUE(log.contains("Volume (id:1) don't have revert meta data."));
    // Each name is followed by '|', so the last one must not produce an empty third entry.
    EXPECT_EQ(splitPreparedVGList(prepared), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(splitPreparedVGList("").empty());

    addVolumeMeta(job, 1, kRevertMetaDataType, "T\n");
    std::string message;
    SMVolSnapInfo different = jobWithVolumes(2);
    addVolumeMeta(different, 1, kRevertMetaDataType, "T\n");
    addVolumeMeta(different, 2, kRevertMetaDataType, "U\n");
    EXPECT_EQ(codeOf([&] { collectRevertMetaData(different, revert, prepared, 1); }, &message),
              kRevertMetaDataDifferent);
    EXPECT_EQ(message, "Revert meta data is different for volume (id:2). Failing revert.");
    SMVolSnapInfo none = jobWithVolumes(2);
    // Missing is reported only when no volume has the text, and what earlier calls left in the
    // strings must not hide it.
    EXPECT_EQ(codeOf([&] { collectRevertMetaData(none, revert, prepared, 1); }, &message), kRevertMetaDataMissing);
    EXPECT_EQ(message, "Revert metadata is missing.");
}

TEST(RevertMetaData, AttachSetsInPlaceOrAdds)
{
    SMVolSnapInfo job = jobWithVolumes(2);
    // Volume 1 already has an entry and volume 2 has none. The count of two below shows that the
    // old one was overwritten; adding beside it would give three, and the collecting would then
    // meet two different texts.
    addVolumeMeta(job, 1, kRevertMetaDataType, "old");
    attachMetaDataToVolumes(job, "new", kRevertMetaDataType);
    int count = 0;
    for (auto meta = job.metaDataListBegin(); meta != job.metaDataListEnd(); ++meta) {
        ++count;
        EXPECT_EQ(meta->getMetaData(), "new");
        EXPECT_EQ(meta->getRefType(), 1);
        EXPECT_EQ(meta->getMetaDataType(), kRevertMetaDataType);
    }
    EXPECT_EQ(count, 2);
    std::string revert, prepared;
    collectRevertMetaData(job, revert, prepared, 1);
    EXPECT_EQ(revert, "new");
    EXPECT_EQ(writePreparedVGList({"x", "y"}), "x|y|");
}
