// Compiled as a file of app/sources would be: a services header is above the
// folder, so this include must fail ("no such file").
#include "base/errors.h"
#include "services/saved_service_lookup.h"

namespace vk {

QString layerOrderForbiddenProbe()
{
    return SavedServiceLookup::recordKey(QStringLiteral("probe"));
}

} // namespace vk
