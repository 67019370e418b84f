#include "tamo/base/Process.h"

#include "tamo/base/Handles.h"

namespace tamo {

std::string DescribeProcess(DWORD processId) {
    std::string text = "process " + std::to_string(processId);
    const TUniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    char image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process && ::QueryFullProcessImageNameA(process.Get(), 0, image, &length))
        text.append(" (").append(image, length).append(")");
    return text;
}

}  // namespace tamo
