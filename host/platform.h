#pragma once

// Operating-system facts of the host, one implementation file per system.
// Kept free of Qt so the Windows file can be checked with a bare compiler.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk::host::platform {

// Windows: attach to the parent's console, or open one under a debugger.
void prepareConsole();
// Windows: a single-threaded COM apartment for the main thread.
void initializeCom();
void uninitializeCom();

// The arguments after the program name as UTF-8 texts; one that is not valid
// text becomes empty, the count stays. Windows reads the process command line.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// A stable identifier of this installation, unchanged; empty when it cannot
// be read or holds anything but printable ASCII.
std::string readMachineGuid();

// Windows: the title bar follows the user's light or dark app theme.
void updateWindowTheme(std::uintptr_t nativeWindow);
// Offered every native window message (the theme follows colourisation changes).
void handleNativeMessage(const void *message);

// The library file of the app inside the data folder.
std::string appLibraryFileName();

#if !defined(_WIN32)
// The machine id read from the first of `paths` that exists and is not empty,
// without its one trailing newline.
std::string machineIdFromFiles(const std::vector<std::string> &paths);
std::vector<std::string> machineIdPaths();
bool isValidUtf8(std::string_view text);
#endif

} // namespace vk::host::platform
