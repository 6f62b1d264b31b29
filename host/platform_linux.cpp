#include "platform.h"

#include <fstream>
#include <iterator>

namespace vk::host::platform {

void prepareConsole() {}

// No COM here.
void initializeCom() {}
void uninitializeCom() {}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        arguments.emplace_back(isValidUtf8(argument) ? std::string(argument) : std::string());
    }
    return arguments;
}

std::vector<std::string> machineIdPaths()
{
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string machineIdFromFiles(const std::vector<std::string> &paths)
{
    for (const auto &path : paths) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            continue;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
            continue;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // An empty file means the id was never written; the next file may have it.
        if (text.empty())
            continue;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u > 0x7E)
                return {};
        }
        return text;
    }
    return {};
}

std::string readMachineGuid()
{
    return machineIdFromFiles(machineIdPaths());
}

void updateWindowTheme(std::uintptr_t) {}

void handleNativeMessage(const void *) {}

std::string appLibraryFileName()
{
    return "libapp.so";
}

} // namespace vk::host::platform
