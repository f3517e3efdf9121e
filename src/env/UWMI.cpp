#include "env/UWMI.h"

namespace kova {

void InitSYMDSInfos(TSYMDSInfos& infos) { infos = TSYMDSInfos{}; }

}  // namespace kova
