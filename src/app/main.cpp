// The program's entry: everything happens in the application shell.
#include "app/MainSplit.h"

#ifdef KOVASPLIT_HAVE_QT
#include "app/qt/QtMainView.h"
#endif

int main(int argc, char** argv) {
#ifdef KOVASPLIT_HAVE_QT
  return kova::RunKovaSplit(argc, argv, kova::CreateQtView);
#else
  return kova::RunKovaSplit(argc, argv, nullptr);
#endif
}
