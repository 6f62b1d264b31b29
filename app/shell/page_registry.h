#pragma once

namespace vk {

// Tells each page which pages it opens: the gate's home, the home's cards,
// the library's details pages and the settings cards. The entry calls it
// once before the root starts; tests that drive the whole app call it too.
void registerPages();

} // namespace vk
