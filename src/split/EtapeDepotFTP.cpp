// FTP deposit.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::EtapeDepotFTP(const std::string&) {}

}  // namespace kova
