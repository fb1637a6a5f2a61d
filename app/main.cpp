#include <new>

#include "folder/sentences.h"
#include "merge_driver.h"
#include "platform/platform.h"

int main() {
    int status = RunMerge();
    try {
        platform::FinishConsole(sentences::KeyPrompt());
    } catch (const std::bad_alloc&) {
        // The run has said what it did; a prompt there is no memory for
        // must not turn that into a crash.
        platform::FlushOutput();
    }
    return status;
}
