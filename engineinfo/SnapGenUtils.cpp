#include "SnapGenUtils.h"

#include "engineinfo/DescriptorText.h"

// The same escapes as the descriptor texts, so one reader serves both.
std::string SnapGenUtils::addEscSeqToJSONString(const std::string& a_text) { return formatString(a_text); }
