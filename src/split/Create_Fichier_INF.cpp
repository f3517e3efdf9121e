// Split information file.
#include "split/uSplit.h"

namespace kova {

std::string TSplitThread::Create_Fichier_INF(const std::string&) { return {}; }

}  // namespace kova
