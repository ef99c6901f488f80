#pragma once

#include <string>

#include "KxSnapExport.h"
#include "RIRISnapHandler.h"

class EvEvent;
class SMDFMReportInfo;
class SMDataSetAndMemberPruneInfo;
class SMVolSnapInfo;
class SMVolSnapInfo2;

template <class T> class KXSOFilter;

// What the front of the interface stack and every layer below it offer:
// the media-side handler's public operations. Every operation catches
// every exception and answers false (0 for the error getters).
class KXSNAP_API KXSOInterfaceBase {
public:
    // A null logger makes the object create and own one.
    explicit KXSOInterfaceBase(EvEvent* a_logger);
    KXSOInterfaceBase(const KXSOInterfaceBase&) = delete;
    KXSOInterfaceBase& operator=(const KXSOInterfaceBase&) = delete;

    virtual bool prepareVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool prepareRemoteSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool preCreateVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool createVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool createRemoteSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool postCreateVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool deleteVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool deleteRemoteSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool mountVolumes(SMVolSnapInfo& a_record) = 0;
    virtual bool unmountVolumes(SMVolSnapInfo& a_record) = 0;
    virtual bool revertVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool reconVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool execVolumeSnaps(SMVolSnapInfo& a_record) = 0;
    virtual bool updateVolSnapInfo(SMVolSnapInfo& a_record) = 0;
    virtual bool getArrayInfo(SMVolSnapInfo2& a_request) = 0;
    virtual bool getDFMReportInfo(SMDFMReportInfo& a_request) = 0;
    virtual int getErrCode() = 0;
    virtual int getErrCodeAndStr(std::string& a_text) = 0;
    virtual ~KXSOInterfaceBase();
    virtual bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request) = 0;
    virtual bool processVPDInfo(SMVolSnapInfo& a_record) = 0;

    void setLogger(EvEvent* a_logger);
    EvEvent* getLogger() const { return m_pLogger; }
    // Sets the filter that holds this object.
    void initialize(KXSOFilter<KXSOInterfaceBase>* a_filter) { m_pFilter = a_filter; }
    // The contents of the filter below this object's; null when none.
    KXSOInterfaceBase* getLowerInterface();
    // One line through the logger with the object's job id; the level is
    // mapped 0 → 2, 1 → 0, 2 and 3 → -1, any other → 0.
    void logMessage(int a_level, const char* a_function, const char* a_format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    KXSOFilter<KXSOInterfaceBase>* m_pFilter = nullptr;
    EvEvent* m_pLogger = nullptr;
    long long m_jobId = 0;
    bool m_ownsLogger = false;
};

// One named layer of the stack; owns its contents.
template <class T> class KXSOFilter {
public:
    KXSOFilter(std::string a_name, T* a_contents) : m_name(std::move(a_name)), m_pContents(a_contents) {}
    ~KXSOFilter()
    {
        delete m_pContents;
        m_pContents = nullptr;
        m_pUpper = nullptr;
        m_pLower = nullptr;
    }
    KXSOFilter(const KXSOFilter&) = delete;
    KXSOFilter& operator=(const KXSOFilter&) = delete;

    const std::string& getName() const { return m_name; }
    T* getContents() const { return m_pContents; }
    KXSOFilter* getLowerFilter() const { return m_pLower; }
    void setUpperFilter(KXSOFilter* a_filter) { m_pUpper = a_filter; }
    void setLowerFilter(KXSOFilter* a_filter) { m_pLower = a_filter; }

private:
    std::string m_name;
    T* m_pContents;
    KXSOFilter* m_pUpper = nullptr;
    KXSOFilter* m_pLower = nullptr;
};

// The chain of filters, highest first; owns them.
template <class T> class KXSOFilterStack {
public:
    KXSOFilterStack() = default;
    ~KXSOFilterStack() { clearStack(); }
    KXSOFilterStack(const KXSOFilterStack&) = delete;
    KXSOFilterStack& operator=(const KXSOFilterStack&) = delete;

    void clearStack()
    {
        KXSOFilter<T>* filter = m_pHighest;
        while (filter) {
            KXSOFilter<T>* lower = filter->getLowerFilter();
            delete filter;
            filter = lower;
        }
        m_pHighest = nullptr;
        m_pLowest = nullptr;
    }
    // Appends a_filter below the lowest one.
    void setLowestFilter(KXSOFilter<T>* a_filter)
    {
        a_filter->setLowerFilter(nullptr);
        if (!m_pHighest) {
            a_filter->setUpperFilter(nullptr);
            m_pHighest = a_filter;
        } else {
            a_filter->setUpperFilter(m_pLowest);
            m_pLowest->setLowerFilter(a_filter);
        }
        m_pLowest = a_filter;
    }
    KXSOFilter<T>* getHighestFilter() const { return m_pHighest; }
    T* getHighestInterface() const { return m_pHighest ? m_pHighest->getContents() : nullptr; }

private:
    KXSOFilter<T>* m_pHighest = nullptr;
    KXSOFilter<T>* m_pLowest = nullptr;
};

// The in-process entry to the media-side handler. The stack is built by
// the first operation from its record: "KXSO_TEST_CLONE" when the job asks
// for a test clone (snap-action flag 0x800), then always "KXSO_BOTTOM".
class KXSNAP_API KXSOInterface : public KXSOInterfaceBase {
public:
    explicit KXSOInterface(EvEvent* a_logger = nullptr) : KXSOInterfaceBase(a_logger) {}
    ~KXSOInterface() override = default;

    bool prepareVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool mountVolumes(SMVolSnapInfo& a_record) override;
    bool unmountVolumes(SMVolSnapInfo& a_record) override;
    bool revertVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool reconVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool execVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool updateVolSnapInfo(SMVolSnapInfo& a_record) override;
    bool getArrayInfo(SMVolSnapInfo2& a_request) override;
    bool getDFMReportInfo(SMDFMReportInfo& a_request) override;
    int getErrCode() override;
    int getErrCodeAndStr(std::string& a_text) override;
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request) override;
    bool processVPDInfo(SMVolSnapInfo& a_record) override;

    // 0x4 for every job, 0xC when it asks for a test clone.
    static unsigned long buildFilterFlags(SMVolSnapInfo& a_record);
    // The layers for a_flags (0x8: the test-clone filter), top first.
    void createFilterStack(unsigned long a_flags);
    // Builds the stack when there is none; always true.
    bool isInitialized(SMVolSnapInfo& a_record);
    bool isInitialized(SMVolSnapInfo2& a_request);
    bool isInitialized(SMDFMReportInfo& a_request);
    bool isInitialized(SMDataSetAndMemberPruneInfo& a_request);
    template <class T> void createFilter(std::string a_name);
    // The name of the top layer; empty while there is none.
    std::string topFilterName() const;

private:
    KXSOFilterStack<KXSOInterfaceBase> m_stack;
};

// Marks a job's snapshots for a persistent or non-persistent test clone;
// creates the persistent clone before its mount and deletes it after its
// unmount. Passes every other operation through.
class KXSNAP_API KXSOInterfaceTestClone : public KXSOInterfaceBase {
public:
    explicit KXSOInterfaceTestClone(EvEvent* a_logger) : KXSOInterfaceBase(a_logger) {}

    bool prepareVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool mountVolumes(SMVolSnapInfo& a_record) override;
    bool unmountVolumes(SMVolSnapInfo& a_record) override;
    bool revertVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool reconVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool execVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool updateVolSnapInfo(SMVolSnapInfo& a_record) override;
    bool getArrayInfo(SMVolSnapInfo2& a_request) override;
    bool getDFMReportInfo(SMDFMReportInfo& a_request) override;
    int getErrCode() override;
    int getErrCodeAndStr(std::string& a_text) override;
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request) override;
    bool processVPDInfo(SMVolSnapInfo& a_record) override;
};

// The lowest layer: hands every operation to its own handler.
class KXSNAP_API KXSOInterfaceBottom : public KXSOInterfaceBase {
public:
    explicit KXSOInterfaceBottom(EvEvent* a_logger) : KXSOInterfaceBase(a_logger) {}

    bool prepareVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool createRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record) override;
    bool mountVolumes(SMVolSnapInfo& a_record) override;
    bool unmountVolumes(SMVolSnapInfo& a_record) override;
    bool revertVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool reconVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool execVolumeSnaps(SMVolSnapInfo& a_record) override;
    bool updateVolSnapInfo(SMVolSnapInfo& a_record) override;
    bool getArrayInfo(SMVolSnapInfo2& a_request) override;
    bool getDFMReportInfo(SMDFMReportInfo& a_request) override;
    int getErrCode() override;
    int getErrCodeAndStr(std::string& a_text) override;
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request) override;
    bool processVPDInfo(SMVolSnapInfo& a_record) override;

    RIRISnapHandler& handler() { return m_handler; }

private:
    RIRISnapHandler m_handler;
};
