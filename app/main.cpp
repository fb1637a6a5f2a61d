#include "merge_driver.h"

int main(int argc, char** argv) { return RunMerge(argc, argv); }
