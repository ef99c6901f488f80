#pragma once

// The text tables of the seven job records, for the writers, readers, dumps
// and the tests that walk every field.

#include "RecordText.h"

class SMVolSnapInfo;
class SMVolumeInfo;
class SMSnapInfo;
class SMMetaDataInfo;
class SMVolSnapMapInfo;
class SMControlHostInfo;
class SMSnapShotEngineInfo;

namespace kxrecords {

template <class R>
const RecordText<R>& recordText();

template <> const RecordText<SMVolSnapInfo>& recordText<SMVolSnapInfo>();
template <> const RecordText<SMVolumeInfo>& recordText<SMVolumeInfo>();
template <> const RecordText<SMSnapInfo>& recordText<SMSnapInfo>();
template <> const RecordText<SMMetaDataInfo>& recordText<SMMetaDataInfo>();
template <> const RecordText<SMVolSnapMapInfo>& recordText<SMVolSnapMapInfo>();
template <> const RecordText<SMControlHostInfo>& recordText<SMControlHostInfo>();
template <> const RecordText<SMSnapShotEngineInfo>& recordText<SMSnapShotEngineInfo>();

}  // namespace kxrecords
