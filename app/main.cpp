#include "folder/sentences.h"
#include "merge_driver.h"
#include "platform/platform.h"

int main() {
    int status = RunMerge();
    platform::FinishConsole(sentences::KeyPrompt());
    return status;
}
