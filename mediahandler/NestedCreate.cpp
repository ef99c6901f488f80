/*
 * Puts one question to the multi-host arbiter and turns the answer into a run of the caller's
 * create, a success without it, or a failure with a code and text.
 */
#include "mediahandler/NestedCreate.h"

#include "KXMultiHostArbiter.h"
#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"

namespace {

constexpr MMSMRemoteOpType kCreateGroup = static_cast<MMSMRemoteOpType>(0x1000);
constexpr int kArbiterError = 60419;
constexpr int kInvalidNextStep = 60420;

} // namespace

bool runNestedCreate(SMVolSnapInfo& a_job, const std::function<bool()>& a_create, int& a_code, std::string& a_text)
{
    // Reset on entry, so a false from a_create comes back with code 0 and no text unless a_create
    // fills them itself.
    a_code = 0;
    a_text.clear();
    switch (KXMultiHostArbiter::WhatNext(kCreateGroup, a_job)) {
    case NEXT_STEP_LOCAL:
    case NEXT_STEP_LOCAL_LAST:
        return a_create();
    case NEXT_STEP_DONE:
    case NEXT_STEP_RETURN:
        return true;
    case NEXT_STEP_FORWARD:
        a_code = kInvalidNextStep;
        a_text = std::string(MMS2BaseError::getText(kInvalidNextStep)) +
                 " A snapshot the library takes of its own cannot be forwarded.";
        return false;
    default:
        a_code = kArbiterError;
        a_text = MMS2BaseError::getText(kArbiterError);
        return false;
    }
}
