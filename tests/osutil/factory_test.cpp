/*
 * Checks which KXSnapOSUtil variant getInstance creates from an application number, an engine
 * number and an optional job record. makeJob builds the records; a table then compares the
 * object's dynamic type, the values it keeps and the last line the factory logged. The other tests
 * look at the job ids the variants report, the order of log lines, a constructor that throws and a
 * handler library that does not load. The caller owns what getInstance returns and must delete it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "CaptureLog.h"
#include "KXSnapOSUtilASM.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilFSDirectUNIX.h"
#include "KXSnapOSUtilNAS.h"
#include "KXSnapOSUtilNutanix.h"
#include "KXSnapOSUtilUNIX.h"
#include "KXSnapOSUtilVMware.h"
#include "KXSnapOSUtilVSACloud.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

constexpr int kJobId = 9001;

// The record handed to the factory: None means a null pointer, NoVolumes a record with only a job
// id, and the rest a record with two volumes. The number in a Hyper kind is the text stored as
// hypervisor metadata.
enum class Job { None, NoVolumes, Plain, AsmSecond, Hyper402, Hyper601, Hyper77 };

SMVolSnapInfo makeJob(Job a_kind)
{
    SMVolSnapInfo job;
    job.setJobId(kJobId);
    if (a_kind == Job::NoVolumes)
        return job;
    for (int id : {5, 6}) {
        SMVolumeInfo volume;
        // Ids are set by hand because the hypervisor metadata below refers to volume 5 by number.
        volume.setSMVolumeId(id);
        volume.setSourcePath("/data" + std::to_string(id));
        // The flag sits on the second volume, so a check of the first one alone would miss it.
        if (a_kind == Job::AsmSecond && id == 6)
            volume.setVolumeFlags(0x10000);
        job.addVolume(volume, false);
    }
    // Null for the kinds without a hypervisor, which then get no metadata entry at all.
    const char* hypervisor = a_kind == Job::Hyper402 ? "402" : a_kind == Job::Hyper601 ? "601"
                           : a_kind == Job::Hyper77  ? "77"  : nullptr;
    if (hypervisor) {
        SMMetaDataInfo meta;
        meta.setRefType(1);
        meta.setRefId(5);
        meta.setMetaDataType(92);
        meta.setMetaData(hypervisor);
        job.addMetaData(meta, true);
    }
    return job;
}

// Dereferencing a pointer to a polymorphic class makes typeid give the object's real type. On a
// null pointer it would throw std::bad_typeid, so the test asserts non-null first.
const std::type_info& typeOf(KXSnapOSUtil* a_util) { return typeid(*a_util); }

struct Case {
    int app;
    int engine;
    Job job;
    // A reference because std::type_info cannot be copied; the object lives until the program
    // ends.
    const std::type_info& want;
    const char* logLine;  // the factory's last line; null when it logs none
};

} // namespace

TEST(OSUtilFactory, DecisionTable)
{
    const char* none = nullptr;
    // Neither number decides alone. Engine 81 gives the same variant for applications 106 and 13,
    // while application 22 with engine 53 gives the block variant, or the ASM one when a volume is
    // flagged. For 106 with 58 the hypervisor text decides: "601" gives Nutanix, "402" VSACloud,
    // and "77" or no text VMware.
    const Case kCases[] = {
        {106, 81, Job::Plain, typeid(KXSnapOSUtilFSDirectUNIX), none},
        {13, 81, Job::None, typeid(KXSnapOSUtilFSDirectUNIX), none},
        {22, 53, Job::None, typeid(KXSnapOSUtilBlock), "CREATING OLD INSTANCE "},
        {22, 53, Job::AsmSecond, typeid(KXSnapOSUtilASM), "CREATING ASM INSTANCE"},
        {80, 53, Job::Plain, typeid(KXSnapOSUtilBlock), "CREATING OLD INSTANCE "},
        {13, 53, Job::Plain, typeid(KXSnapOSUtilBlock), none},
        {134, 60, Job::Plain, typeid(KXSnapOSUtilVSACloud), "CREATING UNIX OS UTIL INSTANCE for AWS"},
        {134, 58, Job::Plain, typeid(KXSnapOSUtilUNIX), none},
        {106, 58, Job::NoVolumes, typeid(KXSnapOSUtilVMware),
         "Source Hypervisor is not available from metadata. Creating VVOL instance for VMWare by default..."},
        {106, 58, Job::None, typeid(KXSnapOSUtilVMware),
         "Source Hypervisor is not available from metadata. Creating VVOL instance for VMWare by default..."},
        {106, 58, Job::Hyper601, typeid(KXSnapOSUtilNutanix), "Creating NutanixOSUtil instance"},
        {106, 58, Job::Hyper402, typeid(KXSnapOSUtilVSACloud), "Creating KXSnapOSUtilVSACloud UNIX instance for Azure"},
        {106, 58, Job::Hyper77, typeid(KXSnapOSUtilVMware), "Creating VVOL instance for VMWare"},
        {106, 60, Job::Plain, typeid(KXSnapOSUtilVSACloud), "CREATING UNIX OS UTIL INSTANCE for VSA cloud"},
        {106, 80, Job::Plain, typeid(KXSnapOSUtilVSACloud), "CREATING UNIX OS UTIL INSTANCE for VSA cloud"},
        {106, 82, Job::None, typeid(KXSnapOSUtilVSACloud), "CREATING UNIX OS UTIL INSTANCE for VSA cloud"},
        {106, 59, Job::Plain, typeid(KXSnapOSUtilVMware),
         "Unable to identify Snap Engine for VSA. Creating VVOL instance for VMWare by default..."},
        {80, 1, Job::AsmSecond, typeid(KXSnapOSUtilASM), "CREATING NEW INSTANCE"},
        {80, 1, Job::Plain, typeid(KXSnapOSUtilUNIX), "CREATING OLD INSTANCE "},
        {22, 1, Job::None, typeid(KXSnapOSUtilUNIX), "CREATING OLD INSTANCE "},
        {13, 1, Job::Plain, typeid(KXSnapOSUtilNAS), none},
        {1, 1, Job::None, typeid(KXSnapOSUtilUNIX), none},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "app " << c.app << " engine " << c.engine << " job "
                                        << static_cast<int>(c.job));
        SMVolSnapInfo job = makeJob(c.job);
        SMVolSnapInfo* record = c.job == Job::None ? nullptr : &job;
        CaptureLog log;
        KXSnapOSUtil* util = KXSnapOSUtil::getInstance(c.app, c.engine, record);
        ASSERT_NE(util, nullptr);
        EXPECT_EQ(typeOf(util), c.want) << typeOf(util).name();
        EXPECT_EQ(util->getEngineID(), c.engine);
        EXPECT_EQ(util->getAppID(), c.app);
        // The object keeps the caller's pointer, not a copy, so the record has to outlive its use
        // of it.
        EXPECT_EQ(util->getVolSnapInfo(), record);

        // The capture may also hold lines from constructors, so only those carrying the factory's
        // own signature are kept.
        std::vector<LogLine> factoryLines;
        for (const LogLine& line : log.lines())
            if (line.function == "static KXSnapOSUtil* KXSnapOSUtil::getInstance(int, int, SMVolSnapInfo*)")
                factoryLines.push_back(line);
        if (c.logLine) {
            ASSERT_FALSE(factoryLines.empty());
            EXPECT_EQ(factoryLines.back().text, c.logLine);
            EXPECT_EQ(factoryLines.back().level, 1);
            // The factory logs under job id 0 even when the record carries 9001.
            EXPECT_EQ(factoryLines.back().jobId, 0);
        } else {
            EXPECT_TRUE(factoryLines.empty());
        }
        delete util;
    }
}

TEST(OSUtilFactory, JobIdsComeFromTheConstructors)
{
    SMVolSnapInfo job = makeJob(Job::Hyper402);
    std::unique_ptr<KXSnapOSUtil> azure(KXSnapOSUtil::getInstance(106, 58, &job));
    auto* cloud = dynamic_cast<KXSnapOSUtilVSACloud*>(azure.get());
    ASSERT_NE(cloud, nullptr);
    // The engine number reaches the cloud variant unchanged: 58 here, 80 for the one below.
    EXPECT_EQ(cloud->getVSAEngineId(), 58);
    EXPECT_EQ(cloud->getInstanceType(), VSINSTANCE_TYPE_AZURE);
    EXPECT_EQ(cloud->getJobID(), kJobId);

    std::unique_ptr<KXSnapOSUtil> aws(KXSnapOSUtil::getInstance(106, 80, &job));
    // The same record is passed as above, but on this path the variant reports a fixed number
    // instead of the record's 9001.
    EXPECT_EQ(aws->getJobID(), -123456);
    EXPECT_EQ(dynamic_cast<KXSnapOSUtilVSACloud&>(*aws).getVSAEngineId(), 80);

    std::unique_ptr<KXSnapOSUtil> vmware(KXSnapOSUtil::getInstance(106, 59, &job));
    EXPECT_EQ(vmware->getJobID(), kJobId);
    std::unique_ptr<KXSnapOSUtil> vmwareWithoutJob(KXSnapOSUtil::getInstance(106, 59, nullptr));
    // Without a record there is no id to take, so the VMware variant reports -1.
    EXPECT_EQ(vmwareWithoutJob->getJobID(), -1);
    SMVolSnapInfo noVolumes = makeJob(Job::NoVolumes);
    std::unique_ptr<KXSnapOSUtil> noHypervisor(KXSnapOSUtil::getInstance(106, 58, &noVolumes));
    // A record without volumes still supplies its job id.
    EXPECT_EQ(noHypervisor->getJobID(), kJobId);

    std::unique_ptr<KXSnapOSUtil> unix(KXSnapOSUtil::getInstance(1, 1, &job));
    // The plain UNIX variant reports -1 although a record was given.
    EXPECT_EQ(unix->getJobID(), -1);
}

TEST(OSUtilFactory, OracleJobsLogEveryVolumeBeforeDeciding)
{
    SMVolSnapInfo job = makeJob(Job::AsmSecond);
    CaptureLog log;
    std::unique_ptr<KXSnapOSUtil> util(KXSnapOSUtil::getInstance(22, 1, &job));
    // Compares the whole log, not just its end: a missing, extra or reordered line fails the test.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "CHECKING FOR INST CREATION [/data5] ",
                               "CHECKING FOR INST CREATION [/data6] ",
                               "found KXSM_VOLUMEFLAGS_UNIX_ORACLE_OSUTIL_ASM for  [/data6] ",
                               "CREATING NEW INSTANCE",
                           }));
}

TEST(OSUtilFactory, AThrowingConstructorGivesNullAndALogLine)
{
    // Takes the place of the construction step while in scope, so the exception arises inside
    // getInstance, which has to turn it into a null result.
    ScopedOSUtilMaker maker([](const OSUtilChoice&) -> KXSnapOSUtil* { throw std::runtime_error("no memory"); });
    CaptureLog log;
    EXPECT_EQ(KXSnapOSUtil::getInstance(1, 1, nullptr), nullptr);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "GOT EXCEPTION ");
    EXPECT_EQ(log.lines().back().level, 1);
}

TEST(OSUtilFactory, HandlerLibraryMissingStillGivesTheVariant)
{
    CaptureLog log;
    std::unique_ptr<KXSnapOSUtil> util(KXSnapOSUtil::getInstance(106, 60, nullptr));
    ASSERT_NE(util, nullptr);
    // The failed load shows only in the log; the caller still receives a usable pointer.
    EXPECT_TRUE(log.contains("Failed to load VSA Snap handler DLL"));
}
