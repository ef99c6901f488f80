#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "QLTestCloneInfo.h"
#include "QLVolMountRsrvInfo.h"
#include "SMAppAwareSnapInfo.h"
#include "QLArrayInfo.h"
#include "SMArrayControllerInfo.h"
#include "platform/services/MMSnapService.h"

// Records every request to the central server and answers through the
// handler a test set for it; a request without a handler fails with
// kUnscripted. Installed for the life of the object.
class FakeMMSnapService : public MMSnapService {
public:
    // Placed in the reply's code, so a test can tell a request it forgot to script from a failure
    // that a handler chose to return.
    static constexpr int kUnscripted = -999;

    // One recorded request. Record and list parameters are not stored as such; what a handler
    // needs to check in them it must inspect itself.
    struct Call {
        std::string name;
        int platformKind = 0;
        // Order matters, because operator== compares the vectors element by element. Numbers are
        // in std::to_string form, so 7 is "7".
        std::vector<std::string> args;  // the scalar arguments, as text
        // Lets a test compare a recorded call with an expected one such as {"getControlHostInfo",
        // 1, {"3"}}.
        bool operator==(const Call& a_other) const
        {
            return name == a_other.name && platformKind == a_other.platformKind && args == a_other.args;
        }
    };

    FakeMMSnapService() : m_use(*this) {}

    // The handlers take the request's parameters without the platform kind, which is found only in
    // the recorded call. An empty one is valid and makes its request fail.
    std::function<bool(std::vector<SMControlHostInfo>&, const char*, MMSnapReply&)> onGetControlHostList;
    std::function<bool(const char*, SMControlHostInfo&, MMSnapReply&)> onGetControlHostInfoByHostName;
    std::function<bool(const char*, SMControlHostInfo&, MMSnapReply&)> onGetControlHostInfoByArrayId;
    std::function<bool(int, SMControlHostInfo&, MMSnapReply&)> onGetControlHostInfo;
    std::function<bool(int, SMControlHostInfo&, MMSnapReply&)> onGetControlHostByControlHostId;
    std::function<bool(int, SMControlHostInfo&, MMSnapReply&)> onGetControlHostByClientId;
    std::function<bool(std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply&)> onGetSnapShotEngineList;
    std::function<bool(std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply&)> onGetAutoSnapShotEngineList;
    std::function<bool(int, const std::string&, int&, MMSnapReply&)> onGetArrayConfigValueInt;
    std::function<bool(int, const char*, int, int, MMSnapReply&)> onUpdateArrayConfigValueInt;
    // Serves the getArrayConfigs overload that takes an id; onGetArrayConfigs below serves the one
    // without.
    std::function<bool(int, SMVolSnapInfo&, MMSnapReply&)> onGetArrayConfigsForJob;
    std::function<bool(SMControlHostInfo&, MMSnapReply&)> onGetArrayConfigs;
    std::function<bool(SMVolSnapInfo&, MMSnapReply&)> onUpdateVolumeSnaps;
    std::function<bool(SnapShotOpType, SMVolSnapInfo&, MMSnapReply&)> onProcessVolSnapOperation;
    // The client's job-phase requests, by request name.
    std::function<bool(const std::string&, SMVolSnapInfo&, MMSnapReply&)> onVolSnapRequest;
    // The ints are copy id, type and reference type, in that order, after the job id.
    std::function<bool(int64_t, int, int, int, std::list<std::string>&, MMSnapReply&)> onGetMetaDataUsingSnapJobCopy;
    std::function<bool(int64_t, int, int, std::list<std::string>&, MMSnapReply&)> onGetMetaDataUsingCloneJob;
    std::function<bool(int64_t, MMSnapReply&)> onConvertTestCloneToPermanentClone;
    std::function<bool(std::vector<QLTestCloneInfo>&, int, MMSnapReply&)> onAddTestCloneDetailsReq;
    std::function<bool(int, const std::string&, int, MMSnapReply&)> onUpdateArrayClientId;
    std::function<bool(std::vector<QLVolMountRsrvInfo>&, int, MMSnapReply&)> onExtendSnapVolumeMountList;
    std::function<bool(SMAppAwareSnapInfo&, MMSnapReply&)> onProcessDetachVMDisk;
    // All five array look-ups: the request's name, the record with its search value.
    std::function<bool(const std::string&, QLArrayInfo&, MMSnapReply&)> onGetArrayInfo;
    std::function<bool(long long, int, SMActiveSnapInfoMsg&, MMSnapReply&)> onActiveSnapOperation;
    // Gets the array number, the list to fill and the text. The request's extra int arguments are
    // not passed on, only recorded.
    std::function<bool(int, std::vector<SMArrayControllerInfo>&, std::string&, MMSnapReply&)>
        onGetArrayControllerList;
    // Subclient id, phase, job id, status out, exit code out, suffix in and error text out.
    std::function<bool(unsigned long, int, int, int&, int&, std::string&, MMSnapReply&)>
        onExecutePrePostCommandOnProxy;

    // A copy taken under the lock, so it stays stable while further requests are recorded.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The request names in the order they were recorded, for tests that care about sequence but
    // not arguments.
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const Call& call : m_calls)
            out.push_back(call.name);
        return out;
    }

    bool getControlHostList(int a_kind, std::vector<SMControlHostInfo>& a_list, const char* a_vendor,
                            MMSnapReply& a_reply) override
    {
        // A null vendor is recorded as "(null)", yet the handler receives the original pointer and
        // has to cope with null itself.
        record("getControlHostList", a_kind, {text(a_vendor)});
        return answer(onGetControlHostList, a_reply, a_list, a_vendor);
    }
    bool getControlHostInfoByHostName(int a_kind, const char* a_name, SMControlHostInfo& a_record,
                                      MMSnapReply& a_reply) override
    {
        record("getControlHostInfoByHostName", a_kind, {text(a_name)});
        return answer(onGetControlHostInfoByHostName, a_reply, a_name, a_record);
    }
    bool getControlHostInfoByArrayId(int a_kind, const char* a_arrayId, SMControlHostInfo& a_record,
                                     MMSnapReply& a_reply) override
    {
        record("getControlHostInfoByArrayId", a_kind, {text(a_arrayId)});
        return answer(onGetControlHostInfoByArrayId, a_reply, a_arrayId, a_record);
    }
    bool getControlHostInfo(int a_kind, int a_type, SMControlHostInfo& a_record, MMSnapReply& a_reply) override
    {
        // The type searched for is recorded; the record to fill is not, so a test checks that
        // through its own handler or the caller's result.
        record("getControlHostInfo", a_kind, {std::to_string(a_type)});
        return answer(onGetControlHostInfo, a_reply, a_type, a_record);
    }
    bool getControlHostByControlHostId(int a_kind, int a_id, SMControlHostInfo& a_record,
                                       MMSnapReply& a_reply) override
    {
        record("getControlHostByControlHostId", a_kind, {std::to_string(a_id)});
        return answer(onGetControlHostByControlHostId, a_reply, a_id, a_record);
    }
    bool getControlHostByClientId(int a_kind, int a_id, SMControlHostInfo& a_record, MMSnapReply& a_reply) override
    {
        record("getControlHostByClientId", a_kind, {std::to_string(a_id)});
        return answer(onGetControlHostByClientId, a_reply, a_id, a_record);
    }
    bool getSnapShotEngineList(int a_kind, std::vector<SMSnapShotEngineInfo>& a_list, int a_flag,
                               MMSnapReply& a_reply) override
    {
        // The list is an output here and leaves no trace in the call, unlike the list requests
        // further down that record a size.
        record("getSnapShotEngineList", a_kind, {std::to_string(a_flag)});
        return answer(onGetSnapShotEngineList, a_reply, a_list, a_flag);
    }
    bool getAutoSnapShotEngineList(int a_kind, std::vector<SMSnapShotEngineInfo>& a_list, int a_type,
                                   MMSnapReply& a_reply) override
    {
        record("getAutoSnapShotEngineList", a_kind, {std::to_string(a_type)});
        return answer(onGetAutoSnapShotEngineList, a_reply, a_list, a_type);
    }
    bool getArrayConfigValueInt(int a_kind, int a_id, const std::string& a_key, int& a_value,
                                MMSnapReply& a_reply) override
    {
        // Only the id and key are recorded. a_value is what the handler fills in, and it keeps the
        // caller's value when there is no handler.
        record("getArrayConfigValueInt", a_kind, {std::to_string(a_id), a_key});
        return answer(onGetArrayConfigValueInt, a_reply, a_id, a_key, a_value);
    }
    bool updateArrayConfigValueInt(int a_kind, int a_id, const char* a_key, int a_value, int a_flag,
                                   MMSnapReply& a_reply) override
    {
        // Recorded as id, key, new value, flag: setting key "k" of array 5 to 1 with flag 0 gives
        // {"5", "k", "1", "0"}.
        record("updateArrayConfigValueInt", a_kind,
               {std::to_string(a_id), text(a_key), std::to_string(a_value), std::to_string(a_flag)});
        return answer(onUpdateArrayConfigValueInt, a_reply, a_id, a_key, a_value, a_flag);
    }
    bool getArrayConfigs(int a_kind, int a_id, SMVolSnapInfo& a_record, MMSnapReply& a_reply) override
    {
        // Both overloads record the same name; the id in the arguments tells this one from the
        // other, whose arguments are empty.
        record("getArrayConfigs", a_kind, {std::to_string(a_id)});
        return answer(onGetArrayConfigsForJob, a_reply, a_id, a_record);
    }
    bool getArrayConfigs(int a_kind, SMControlHostInfo& a_record, MMSnapReply& a_reply) override
    {
        record("getArrayConfigs", a_kind, {});
        return answer(onGetArrayConfigs, a_reply, a_record);
    }
    bool updateVolumeSnaps(int a_kind, SMVolSnapInfo& a_record, MMSnapReply& a_reply) override
    {
        record("updateVolumeSnaps", a_kind, {});
        return answer(onUpdateVolumeSnaps, a_reply, a_record);
    }
    bool processVolSnapOperation(int a_kind, SnapShotOpType a_opType, SMVolSnapInfo& a_record,
                                 MMSnapReply& a_reply) override
    {
        // The operation type is recorded as its number, so an expected call must hold
        // std::to_string of the enumerator, not its name.
        record("processVolSnapOperation", a_kind, {std::to_string(a_opType)});
        return answer(onProcessVolSnapOperation, a_reply, a_opType, a_record);
    }
    bool volSnapRequest(int a_kind, const std::string& a_request, SMVolSnapInfo& a_record,
                        MMSnapReply& a_reply) override
    {
        // The request's own name is recorded instead of volSnapRequest, so each job phase shows up
        // separately in names().
        record(a_request.c_str(), a_kind, {});
        return answer(onVolSnapRequest, a_reply, a_request, a_record);
    }
    bool getMetaDataUsingSnapJobCopy(int a_kind, int64_t a_jobId, int a_copyId, int a_type, int a_refType,
                                     std::list<std::string>& a_texts, MMSnapReply& a_reply) override
    {
        // Recorded as job id, copy id, type, reference type. The clone variant below has no copy
        // id and so records three values.
        record("getMetaDataUsingSnapJobCopy", a_kind,
               {std::to_string(a_jobId), std::to_string(a_copyId), std::to_string(a_type), std::to_string(a_refType)});
        return answer(onGetMetaDataUsingSnapJobCopy, a_reply, a_jobId, a_copyId, a_type, a_refType, a_texts);
    }
    bool getMetaDataUsingCloneJob(int a_kind, int64_t a_jobId, int a_type, int a_refType,
                                  std::list<std::string>& a_texts, MMSnapReply& a_reply) override
    {
        record("getMetaDataUsingCloneJob", a_kind,
               {std::to_string(a_jobId), std::to_string(a_type), std::to_string(a_refType)});
        return answer(onGetMetaDataUsingCloneJob, a_reply, a_jobId, a_type, a_refType, a_texts);
    }
    bool convertTestCloneToPermanentClone(int a_kind, int64_t a_jobId, MMSnapReply& a_reply) override
    {
        record("convertTestCloneToPermanentClone", a_kind, {std::to_string(a_jobId)});
        return answer(onConvertTestCloneToPermanentClone, a_reply, a_jobId);
    }
    bool addTestCloneDetailsReq(int a_kind, std::vector<QLTestCloneInfo>& a_list, int a_flags,
                                MMSnapReply& a_reply) override
    {
        // The list is recorded by its size alone: three entries with flags 0 give {"3", "0"}. The
        // size is taken before the handler runs, so entries it adds or removes do not show.
        record("addTestCloneDetailsReq", a_kind, {std::to_string(a_list.size()), std::to_string(a_flags)});
        return answer(onAddTestCloneDetailsReq, a_reply, a_list, a_flags);
    }
    bool updateArrayClientId(int a_kind, int a_num, const std::string& a_name, int a_clientId,
                             MMSnapReply& a_reply) override
    {
        // The array number comes first and the client id last, with the name between them.
        record("updateArrayClientId", a_kind, {std::to_string(a_num), a_name, std::to_string(a_clientId)});
        return answer(onUpdateArrayClientId, a_reply, a_num, a_name, a_clientId);
    }
    bool extendSnapVolumeMountList(int a_kind, std::vector<QLVolMountRsrvInfo>& a_list, int a_flags,
                                   MMSnapReply& a_reply) override
    {
        // As with the test clone request, only the number of entries and the flags are kept; the
        // handler sees the entries and may change them.
        record("extendSnapVolumeMountList", a_kind, {std::to_string(a_list.size()), std::to_string(a_flags)});
        return answer(onExtendSnapVolumeMountList, a_reply, a_list, a_flags);
    }
    bool processDetachVMDisk(int a_kind, SMAppAwareSnapInfo& a_request, MMSnapReply& a_reply) override
    {
        record("processDetachVMDisk", a_kind, {});
        return answer(onProcessDetachVMDisk, a_reply, a_request);
    }

    bool getArrayInfo(int a_kind, const char* a_request, QLArrayInfo& a_record, MMSnapReply& a_reply) override
    {
        std::string request = text(a_request), value;
        // The request name decides which field of the record is the search value, so that the call
        // shows what was looked up: getArrayInfoByArrayNum on a record with array number 7 records
        // {"7"}. A name not listed here records the pseudo client name.
        if (request == "getArrayInfoByArrayNum")
            value = std::to_string(a_record.getArrayNum());
        else if (request == "getArrayInfoByHostName")
            value = a_record.getHostName();
        else if (request == "getArrayInfoByArrayId")
            value = a_record.getArrayId();
        else if (request == "getArrayInfoByClientId")
            value = std::to_string(a_record.getClientId());
        else
            value = a_record.getPseudoClientName();
        // Recorded under the look-up's own name, before the handler can overwrite the field that
        // was searched by.
        record(a_request, a_kind, {value});
        return answer(onGetArrayInfo, a_reply, request, a_record);
    }

    bool activeSnapOperation(int a_kind, long long a_jobId, int a_opType, SMActiveSnapInfoMsg& a_msg,
                             MMSnapReply& a_reply) override
    {
        // The message is not recorded; a handler that needs its contents gets it by reference.
        record("activeSnapOperation", a_kind, {std::to_string(a_jobId), std::to_string(a_opType)});
        return answer(onActiveSnapOperation, a_reply, a_jobId, a_opType, a_msg);
    }

    bool getArrayControllerList(int a_kind, int a_arrayNumber, std::vector<SMArrayControllerInfo>& a_list,
                                std::string& a_text, const std::vector<int>& a_args, MMSnapReply& a_reply) override
    {
        // The text is copied now because the handler may replace it. The extra ints follow at the
        // end, so array 7, text "x" and {1, 2} give {"7", "x", "1", "2"}; the number of arguments
        // varies with the caller's list.
        std::vector<std::string> args{std::to_string(a_arrayNumber), a_text};
        for (int arg : a_args)
            args.push_back(std::to_string(arg));
        record("getArrayControllerList", a_kind, args);
        return answer(onGetArrayControllerList, a_reply, a_arrayNumber, a_list, a_text);
    }

    bool executePrePostCommandOnProxy(int a_kind, unsigned long a_subclientId, int a_phase, int a_jobId, int& a_status,
                                      int& a_exitCode, std::string& a_text, MMSnapReply& a_reply) override
    {
        // a_text is both input and output: what is recorded is the suffix passed in, not the error
        // text a handler may leave there. Status and exit code are outputs and are left out.
        record("executePrePostCommandOnProxy", a_kind,
               {std::to_string(a_subclientId), std::to_string(a_phase), std::to_string(a_jobId), a_text});
        return answer(onExecutePrePostCommandOnProxy, a_reply, a_subclientId, a_phase, a_jobId, a_status, a_exitCode,
                      a_text);
    }

private:
    // Makes a null pointer printable, since building a std::string from null is undefined. Null
    // and an empty string stay distinct in the recorded arguments.
    static std::string text(const char* a_text) { return a_text ? a_text : "(null)"; }

    // Runs before the handler in each override, so a request is listed even if its handler fails,
    // throws or does not exist. The lock ends with this call, which lets a handler call calls() or
    // send another request without deadlock.
    void record(const char* a_name, int a_kind, std::vector<std::string> a_args)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(Call{a_name, a_kind, std::move(a_args)});
    }

    // The reply stands before the pack because a trailing pack is what the compiler can deduce,
    // but it is passed to the handler last. The overrides pass named variables, so they are
    // forwarded as lvalues and a handler's changes reach the caller.
    template <typename Handler, typename... Args>
    static bool answer(const Handler& a_handler, MMSnapReply& a_reply, Args&&... a_args)
    {
        if (a_handler)
            return a_handler(std::forward<Args>(a_args)..., a_reply);
        // Reached when no handler is set. Besides the reply nothing is written, so output
        // parameters keep their previous values.
        a_reply.code = kUnscripted;
        a_reply.text = "not scripted in the fake";
        return false;
    }

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    // Declared after the handlers, mutex and list, hence built last and destroyed first: no
    // request is routed here before they exist or after they are gone.
    ScopedMMSnapService m_use;
};
