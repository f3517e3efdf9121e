// Archive packaging.
#include "split/uSplit.h"

namespace kova {

std::string TSplitThread::Etape_ZipFile(const std::string&, const std::string&, int) { return {}; }
std::string TSplitThread::MiniZipFile(const std::string&, int) { return {}; }
std::string TSplitThread::Etape_MiniSplitZipFile(const std::string& aSplitInfoFile, int numero) {
  return MiniZipFile(aSplitInfoFile, numero);
}

}  // namespace kova
