#pragma once

namespace vk {

// Tells the pages above the shell what they open: the gate's home, the
// playlist manager (also the target of a data reset) and the settings cards. The entry calls it
// once before the root starts; tests that drive the whole app call it too.
void registerPages();

} // namespace vk
