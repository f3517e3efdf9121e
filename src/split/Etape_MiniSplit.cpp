// Mini split.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::Etape_MiniSplit() {}

}  // namespace kova
