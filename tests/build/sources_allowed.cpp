// Compiled as a file of app/sources would be: what the folder may see (itself
// and base) compiles. Its twin, sources_forbidden.cpp, must not.
#include "base/errors.h"
#include "sources/catalogue.h"

namespace vk {

QString layerOrderAllowedProbe()
{
    return FormatError(QStringLiteral("probe")).message();
}

} // namespace vk
