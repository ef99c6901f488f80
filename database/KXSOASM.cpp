/*
 * Forwards the deletion of one volume, by id, to the job record.
 */
#include "KXSOASM.h"

#include "SMVolSnapInfo.h"

void KXSOASM::deleteVolume(SMVolSnapInfo& a_job, int a_volumeId) { a_job.deleteVolume(a_volumeId); }
