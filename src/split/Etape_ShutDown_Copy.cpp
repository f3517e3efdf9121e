// Database shutdown and copy step.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::Etape_ShutDown_Copy() {}

}  // namespace kova
