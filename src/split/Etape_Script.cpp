// Copy cleaning step.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::Etape_Script() {}

}  // namespace kova
