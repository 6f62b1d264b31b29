#include "platform.h"

#include <cstdio>
#include <cwchar>
#include <dwmapi.h>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

namespace vk::host::platform {

namespace {

// The desktop window manager's immersive dark mode attribute.
constexpr DWORD darkModeAttribute = 20;
constexpr size_t maxArgumentUnits = 32767;

void createAndAttachConsole()
{
    if (!::AllocConsole())
        return;
    FILE *reopened = nullptr;
    if (::freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        ::_dup2(::_fileno(stdout), 1);
    if (::freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        ::_dup2(::_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    // Qt writes through the C streams, so nothing else needs to follow them.
}

// Empty for a text that is not valid UTF-16.
std::string utf8FromUtf16(const wchar_t *text)
{
    if (!text)
        return {};
    const int units = static_cast<int>(::wcsnlen(text, maxArgumentUnits));
    if (units == 0)
        return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string result(static_cast<size_t>(bytes), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, result.data(), bytes, nullptr, nullptr) !=
        bytes)
        return {};
    return result;
}

} // namespace

void prepareConsole()
{
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent())
        createAndAttachConsole();
}

void initializeCom()
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitializeCom()
{
    ::CoUninitialize();
}

std::vector<std::string> commandLineArguments(int, char **)
{
    int count = 0;
    wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments)
        return {};
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(utf8FromUtf16(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

std::string readMachineGuid()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2) {
        ::RegCloseKey(key);
        return {};
    }
    std::wstring buffer(size / 2 + 1, L'\0');
    DWORD read = size;
    const LSTATUS status =
        ::RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE *>(buffer.data()), &read);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return {};
    // Up to the first terminator; expandable texts are taken as they are.
    const std::wstring value(buffer.c_str());
    std::string narrow;
    narrow.reserve(value.size());
    for (const wchar_t unit : value) {
        if (unit < 0x20 || unit > 0x7E)
            return {};
        narrow.push_back(static_cast<char>(unit));
    }
    return narrow;
}

void updateWindowTheme(std::uintptr_t nativeWindow)
{
    DWORD light = 1;
    DWORD size = sizeof light;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return;
    const BOOL dark = light == 0 ? TRUE : FALSE;
    ::DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), darkModeAttribute, &dark, sizeof dark);
}

void handleNativeMessage(const void *message)
{
    const auto *msg = static_cast<const MSG *>(message);
    if (msg && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
        updateWindowTheme(reinterpret_cast<std::uintptr_t>(msg->hwnd));
}

std::string appLibraryFileName()
{
    return "app.dll";
}

} // namespace vk::host::platform
