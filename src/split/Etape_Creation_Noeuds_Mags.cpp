// Store node registration step.
#include "split/uSplit.h"

namespace kova {

void TSplitThread::Etape_Creation_Noeuds_Mags() {}

}  // namespace kova
