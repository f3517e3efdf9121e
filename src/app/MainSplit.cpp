#include "app/MainSplit.h"

namespace kova {

int RunKovaSplit(int, char**) { return 1; }

}  // namespace kova
