#include "Platform/Foundation/CocoaError.h"

namespace platform {

CocoaError::CocoaError(Code code) : Error(descriptionFor(code)), code_(code) {}

// In the app's language (Simplified Chinese), as the phone words these errors for an app localized
// in it alone.
std::string CocoaError::descriptionFor(Code code) {
    switch (code) {
        case fileNoSuchFile: return "文件不存在。";
        case fileReadNoPermission: return "无法打开文件，因为你没有查看它的权限。";
        case fileReadCorruptFile: return "无法打开文件，因为它的格式不正确。";
        case fileWriteUnknown: return "无法保存文件。";
        case fileWriteOutOfSpace: return "无法保存文件，因为空间不足。";
        case propertyListReadCorrupt: return "无法读取数据，因为它的格式不正确。";
    }
    return "无法完成操作。（NSCocoaErrorDomain 错误 " + std::to_string(static_cast<int>(code)) + "。）";
}

}  // namespace platform
