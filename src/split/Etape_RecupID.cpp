// Identifier recovery of a store database.
#include "split/uSplit.h"

namespace kova {

int TSplitThread::Etape_RecupID(const std::string&) { return 1; }

}  // namespace kova
