/*
 * Builds the text record of a control host, including its decoded password. The stored password is
 * decoded first, since without it there is no record; the record is then formatted, its vServer
 * field is cut off if the caller does not want it, and the result is moved into the caller's
 * SMSecretText. On failure a_text is left untouched.
 */
#include "osutil/ControlHostRecord.h"

#include <string>

#include "EvDebug.h"
#include "SMControlHostInfo.h"
#include "engineinfo/ArrayPassword.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/DescriptorText.h"

bool controlHostRecordText(const SMControlHostInfo& a_host, bool a_allowVServer, SMSecretText& a_text)
{
    std::string plain;
    ArrayPassword::Failure failure;
    if (!ArrayPassword::decode(a_host.getSMHostPassword(), plain, failure)) {
        // The line names the control host, never the stored text.
        if (failure.cipher)
            EvDebug().DebugLvl("::getDecryptedPassword", 0, -123456LL,
                               "Unable to decrypt encrypted password of control host [%s], due to error [%ld].",
                               a_host.getSMHostName().c_str(), failure.code);
        else
            EvDebug().DebugLvl("::getDecryptedPassword", 0, -123456LL,
                               "Unable to decrypt encrypted password of control host [%s], due to error [%s].",
                               a_host.getSMHostName().c_str(), failure.message.c_str());
        return false;
    }
    std::string text = ArrayRecordText::fromControlHost(a_host, a_host.getSnapShotEngineId(), plain);
    // The plain password is wiped as soon as the record holds its own copy.
    ArrayPassword::wipe(plain);
    if (!a_allowVServer &&
        ArrayRecordText::hasVServer(a_host.getSnapVendorName(), static_cast<unsigned int>(a_host.getSMHostFlags()))) {
        // The record's rule added the host address once more: take it off.
        std::string vServer = ",vServer:" + formatRecordValue(a_host.getSMHostIP()) + "}";
        text.replace(text.size() - vServer.size(), vServer.size(), "}");
    }
    a_text.assign(std::move(text));
    return true;
}
