#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// Subclient properties of the pre- and post-snapshot scripts.
constexpr const char* KX_PRECOMMAND_SNAP = "PreSnapCommand";
constexpr const char* KX_POSTCOMMAND_SNAP = "PostSnapCommand";
constexpr const char* KX_PREPOST_OPTION = "PrePostOption";
constexpr const char* KX_USE_PREPOST_USER = "UsePrePostUser";
constexpr const char* KX_PREPOST_USER_NAME = "PrePostUserName";
constexpr const char* KX_PREPOST_USER_PASSWORD = "PrePostUserPassword";  // the stored (encrypted) form

// Impersonation levels of a subclient's scripts.
constexpr int KX_USE_LOCAL_SYS_ADMIN = 0;  // the agent's own account
constexpr int KX_USE_IMPERSONATION = 1;    // the configured user

// One subclient of the application manager.
class KXSNAP_API Subclient {
public:
    explicit Subclient(unsigned long a_subclientId) : m_subclientId(a_subclientId) {}

    // The subclient's name; empty when unknown.
    std::string getSubclientName();
    // 0 and the id of the subclient's replication set.
    int getDDRRepSetId(unsigned long& a_repSetId, void* a_context);
    const char* getErrorString(int a_reserved) const;

    // The script settings; each returns 0 on success, else a code with its
    // text in getErrorString. The command getters read the property named.
    int getPrePostOption(uint64_t& a_option);
    int getPreCommand(const char* a_property, std::string& a_command);
    int getPostCommand(const char* a_property, std::string& a_command);
    int getUsePrePostUser(int& a_level);
    int getPrePostUserName(std::string& a_name);
    int getPrePostUserPassword(std::string& a_encrypted);

private:
    unsigned long m_subclientId;
    std::string m_error;
};
