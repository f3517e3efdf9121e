// The program's entry: everything happens in the application shell.
#include "app/MainSplit.h"

int main(int argc, char** argv) { return kova::RunKovaSplit(argc, argv); }
