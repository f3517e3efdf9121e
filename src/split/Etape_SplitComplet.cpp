// Complete split: one database per store.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::Etape_SplitComplet() {}

}  // namespace kova
