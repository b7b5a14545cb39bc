/*
 * Turns status values into the Chinese texts of the status line: a StatusText gives a complete
 * fixed text, a StatusFailure a prefix joined to the error's description.
 */
#include "mac/peripheral/status_text.hpp"

namespace rede {

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view statusText(StatusText text) {
    // Without a default label the compiler can warn when a new enumerator has no case.
    switch (text) {
    case StatusText::startingBluetooth:
        return "正在启动蓝牙…";
    case StatusText::waitingForKeychain:
        return "正在等待钥匙串…";
    case StatusText::identityUnavailable:
        return "安全身份不可用 · 请检查钥匙串";
    case StatusText::bluetoothNotAllowed:
        return "请在系统设置允许蓝牙";
    case StatusText::bluetoothUnavailable:
        return "蓝牙不可用";
    case StatusText::waitingForPhone:
        return "等待 iPhone 连接";
    case StatusText::pushingPaused:
        return "任务推送已暂停";
    case StatusText::disconnected:
        return "连接已断开 · 等待重连";
    case StatusText::grantNotRemoved:
        return "无法移除目录授权";
    case StatusText::cacheNotCleared:
        return "游标缓存未能清除 · 请检查 Application Support 中 Rede 的目录权限";
    case StatusText::chooseFailed:
        return "日志目录授权失败 · 请重新选择";
    case StatusText::pushing:
        return "iPhone · 推送中";
    case StatusText::scanToPair:
        return "请用 iPhone 扫码 · 5 分钟内有效";
    case StatusText::awaitingComparison:
        return "等待 iPhone 数字比对";
    case StatusText::comparisonFailed:
        return "数字比对已取消或过期";
    case StatusText::awaitingHello:
        return "加密连接已建立 · 等待 hello";
    case StatusText::helloTimedOut:
        return "握手超时 · 等待重连";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Returns an owning string because the text is put together here: push with "timeout" gives
// "推送失败：timeout". The description is copied, so the caller's buffer may go afterwards.
std::string statusText(StatusFailure failure, std::string_view description) {
    std::string_view prefix;
    switch (failure) {
    case StatusFailure::keychain:
        prefix = "钥匙串不可用：";
        break;
    case StatusFailure::serviceRegistration:
        prefix = "服务注册失败：";
        break;
    case StatusFailure::advertising:
        prefix = "广播失败：";
        break;
    case StatusFailure::sync:
        prefix = "同步失败：";
        break;
    case StatusFailure::push:
        prefix = "推送失败：";
        break;
    case StatusFailure::removal:
        prefix = "移除失败：";
        break;
    }
    std::string text(prefix);
    text += description;
    return text;
}

} // namespace rede
