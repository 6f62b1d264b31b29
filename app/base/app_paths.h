#pragma once

#include <QString>

namespace vk::paths {

// Sets the application name the data folders are named after.
void applyApplicationIdentity();

// The per-user application data folder, created owner-only on first use.
// Tests point HOME and the XDG folders at a temporary profile.
QString appDataDir();
// Creates a folder (and its parents) readable by the owner only.
bool ensurePrivateDir(const QString &path);
// Creates an empty file readable by the owner only when it does not exist.
bool ensurePrivateFile(const QString &path);

} // namespace vk::paths
