#pragma once

#include <string>

#include "KxSnapExport.h"

// Where the job-results folders of this host lie.
class KXSNAP_API KXPI_Orbrin {
public:
    // The job-results folder of a client of this host: "dJobResultsDirectory"
    // of the "Platform" settings, "<install folder>/JobResults" when unset.
    static std::string getJobResultsDirectory(const std::string& a_clientName);
};
