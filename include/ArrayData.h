#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ArrayConfig.h"
#include "KxFairSharedMutex.h"
#include "KxSnapExport.h"
#include "MM_SMControlHostInfo.h"
#include "MM_SMSnapShotEngineInfo.h"
#include "SMConfigs.h"
#include "SMMasterConfigs.h"
#include "TrelvoVendorInfo.h"

class SMControlHostInfo;

// The local store of arrays (control hosts), snapshot engines and array
// configuration values that stands in for the central server when
// "TRELVO_LOCAL_MODE" is set. One per process, loaded once from the files
// the environment names when it is first used.
//
// Look-ups may run on any number of threads at once; adding, deleting and
// saving take the store exclusively for the moment they change it.
class KXSNAP_API ArrayData {
public:
    static ArrayData& getInstance();

    ~ArrayData();
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;

    // Caller-buffer look-ups: -1 no such record (buffer and length
    // untouched); 0 text copied with its NUL; otherwise the buffer is too
    // small and a_len and the result are the length needed.
    short getArrayInfo(const char* a_name, char* a_buf, short& a_len);
    int getArrayInfo(const std::string& a_name, std::string& a_data);
    short getArrayInfoById(const char* a_id, char* a_buf, short& a_len);
    int getArrayInfoById(const std::string& a_id, std::string& a_data);
    short getArrayInfoByControlHostId(int a_hostId, char* a_buf, short& a_len);

    bool getArrayIdFromHostId(int a_hostId, std::string& a_arrayId);
    bool getChNameFromHostId(int a_hostId, std::string& a_name, bool& a_isArrayId);
    bool getControlHostInfoById(int a_hostId, SMControlHostInfo& a_info);
    bool getControlHostInfoByNameLocal(const char* a_key, SMControlHostInfo& a_info, bool a_isArrayId);
    // Fills a_info with texts the caller releases (MMMsgSnapWrapper::freeXDRStruct).
    bool FillMMCtrlHostInfo(const std::string& a_key, MM_SMControlHostInfo& a_info, bool a_isArrayId);

    // The names (or array ids) of one vendor, or of every vendor when
    // a_vendor is null or empty, each followed by a_sep: 0 when copied,
    // otherwise the length needed.
    short getArrayList(const char* a_vendor, char a_sep, short a_len, char* a_buf, bool a_arrayIds);
    int getArrayList(const std::string& a_vendor, char a_sep, bool a_arrayIds, std::string& a_list);

    // The engines in engine-file order. A list handed out never changes:
    // adding an engine later puts a longer list in its place.
    const std::vector<MM_SMSnapShotEngineInfo>& getEngineList() const { return *engineList.load(); }

    // Array and engine files.
    void GetDBFile();
    int GetLine(FILE* a_file, const std::string& a_section, std::string& a_line);
    bool WriteLine(FILE* a_file, const std::string& a_text, const std::string& a_fileName = std::string());
    int AddToArrayDB(const std::string& a_line, bool a_esxOnly);
    bool DeleteArrayFromDB(const std::string& a_arrayId);
    int saveArrayData(bool a_unused = false);
    int AddToEngineDB(const std::string& a_line);
    int saveEngineData();
    int SaveSMConfigs();

    // Configuration rows.
    bool getArrayConfigValueInt(int a_hostId, const std::string& a_keyName, int& a_value);
    bool getArrayConfigValueLL(int a_hostId, const std::string& a_keyName, int64_t& a_value);
    bool getArrayConfigValueStr(int a_hostId, const std::string& a_keyName, std::string& a_value);
    void GetSMMasterConfigsByVendorId(int a_vendorId, std::map<int, SMMasterConfigs>& a_rows);
    bool GetSMMasterConfigsByConfigId(int a_id, SMMasterConfigs& a_row);
    void GetSMConfigsByArrayId(int a_arrayId, std::map<int, SMConfigs>& a_rows);
    int GetVendorIdFromVendorName(const std::string& a_vendorName);
    static int GetMaxConfigId(const std::map<int, SMConfigs>& a_rows);
    static int GetMaxHostId(const std::map<int, ArrayConfig>& a_rows);
    // False when the key is taken, no id is left or a text is one the file
    // cannot carry (not UTF-8, or control characters); the row gets the id handed out.
    bool AddSMConfig(SMConfigs& a_row);
    void DeleteSMConfig(const SMConfigs& a_row);
    void DeleteSMConfigByArrayId(int a_arrayId);
    bool AddArrayConfig(ArrayConfig& a_row);
    void DeleteArrayConfig(const ArrayConfig& a_row);

protected:
    // Builds a store and, in local mode, loads it; the process's own store
    // comes from getInstance.
    ArrayData();

private:
    void load();
    void readFileNames();
    bool findById(const std::string& a_id, std::string& a_data) const;
    bool arrayIdFromHostId(int a_hostId, std::string& a_arrayId) const;
    bool fillControlHost(const std::string& a_key, MM_SMControlHostInfo& a_info, bool a_isArrayId) const;
    std::string arrayList(const char* a_vendor, char a_sep, bool a_arrayIds) const;
    void storeEsxLine(const std::string& a_line);
    void fileUnderName(const std::string& a_name, const std::string& a_line);
    void fileUnderId(const std::string& a_id, const std::string& a_line);
    void indexConfig(const SMConfigs& a_row);  // a_row: the row as smConfigs holds it
    void unindexConfig(const SMConfigs& a_row);
    void rebuildConfigIndex();
    int saveSMConfigs();
    // A save may replace a file that the store holds whole (loaded or saved
    // by it) or that does not exist; any other would lose what it holds.
    bool mayOverwrite(const std::string& a_file, const char* a_function) const;
    void noteFile(const std::string& a_file, const std::string& a_unsafeReason);

    std::map<int, ArrayConfig> arrayConfigs;
    int maxHostId = 0;
    // The names of one vendor in the order they were added; the first of
    // equal names goes without walking the list.
    class NameList {
    public:
        void push_back(const std::string& a_name)
        {
            m_positions[a_name].at.push_back(m_names.size());
            m_names.push_back(a_name);
            m_live.push_back(true);
        }
        bool eraseFirst(const std::string& a_name)
        {
            auto it = m_positions.find(a_name);
            if (it == m_positions.end())
                return false;
            Positions& positions = it->second;
            m_live[positions.at[positions.first++]] = false;
            if (positions.first == positions.at.size())
                m_positions.erase(it);
            if (++m_dead * 2 > m_names.size())
                compact();
            return true;
        }
        template <class Visit>
        void forEach(Visit a_visit) const
        {
            for (size_t i = 0; i < m_names.size(); ++i)
                if (m_live[i])
                    a_visit(m_names[i]);
        }

    private:
        void compact()  // amortised over the deletes that left the gaps
        {
            NameList kept;
            forEach([&](const std::string& a_name) { kept.push_back(a_name); });
            *this = std::move(kept);
        }
        std::vector<std::string> m_names;
        std::vector<bool> m_live;
        // Where a name stands, in order; those before first are gone. A name
        // mostly stands once: one small vector, not a deque's large block.
        struct Positions {
            std::vector<size_t> at;
            size_t first = 0;
        };
        std::unordered_map<std::string, Positions> m_positions;
        size_t m_dead = 0;
    };
    std::map<std::string, NameList> vendorToCH;
    std::unordered_map<std::string, std::string> chToData;
    std::map<std::string, NameList> vendorToArrayId;
    std::map<std::string, std::string> idToData;
    std::map<std::string, TrelvoVendorInfo> vendorToInfo;
    std::map<int, SMConfigs> smConfigs;
    std::map<int, SMMasterConfigs> smMasterConfigs;
    int maxConfigId = 0;
    std::string arrayDBFile;
    std::string engineDBFile;
    std::string smConfigsFile;
    std::string smMasterConfigsFile;
    std::atomic<const std::vector<MM_SMSnapShotEngineInfo>*> engineList;
    std::map<std::string, std::string> esxHostToData;

    // Hashed indexes kept with the maps, so look-ups and deletes cost the
    // same whatever the size of the store: array id to its record in
    // idToData (ordered for the file), host id to the keys of chToData and of
    // idToData whose record carries it, (AssocId, KeyName) and ArrayID to ConfigIds.
    struct ConfigKeyHash {
        size_t operator()(const std::pair<int, std::string>& a_key) const
        {
            return std::hash<std::string>()(a_key.second) * 31u + std::hash<int>()(a_key.first);
        }
    };
    std::unordered_map<std::string, const std::string*> m_idIndex;
    std::unordered_map<int, std::set<std::string>> m_hostIdToNames;
    std::unordered_map<int, std::set<std::string>> m_hostIdToIds;
    std::unordered_map<std::pair<int, std::string>, std::map<int, const SMConfigs*>, ConfigKeyHash> m_configIndex;
    std::unordered_map<int, std::set<int>> m_arrayIdIndex;
    // Every engine list handed out stays until the store goes, so a reader
    // walks its list while another thread adds an engine. Engines added while
    // the store is built go straight into the first list.
    std::deque<std::vector<MM_SMSnapShotEngineInfo>> m_engineLists;
    bool m_building = true;
    // File name to why a save must not replace it; empty when the store holds it whole.
    std::map<std::string, std::string> m_fileState;
    mutable std::mutex m_fileStateMutex;
    mutable KxFairSharedMutex m_lock;
};

// Reads the value of a_key from an array record text ({key:value,...}).
// The key must start a field; false and a_value untouched when it is missing.
KXSNAP_API bool GetJsonVal(const std::string& a_data, const std::string& a_key, std::string& a_value);
