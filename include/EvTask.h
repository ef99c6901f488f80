#pragma once

#include "KxSnapExport.h"

// The job system's task of one job.
class KXSNAP_API EvTask {
public:
    EvTask(long long a_jobId, int /*a_reserved*/, void* /*a_context*/, bool /*a_flag*/) : m_jobId(a_jobId) {}

    // 0 and the property into *a_value; non-zero with *a_value untouched.
    int getNumericProp(int a_propertyId, long long* a_value, int a_reserved);

    // The job's operation type (property 140018); 0 when nothing answers.
    // 4028 marks a snapshot-to-tape copy.
    long long getOperationType()
    {
        long long type = 0;
        getNumericProp(140018, &type, 0);
        return type;
    }

private:
    long long m_jobId;
};
