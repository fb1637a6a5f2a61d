#include "merge_driver.h"
#include "platform/platform.h"

int main() {
    int status = RunMerge();
    platform::FinishConsole();
    return status;
}
