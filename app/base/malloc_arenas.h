#pragma once

namespace vk {

// Caps glibc's malloc arenas for the whole process (no-op elsewhere). Every
// media engine runs many threads; with the default of eight arenas a core,
// each engine opened afresh spreads its buffers over arenas that keep their
// pages after it ends, and the resident size grows with each preview.
// Called once at start, before the first engine.
void capMallocArenas();

// Gives the pages of freed memory back to the system (glibc; no-op
// elsewhere): an engine's buffers, freed when it ends, stay resident
// otherwise, and the next engine's land beside them.
void returnFreedMemory();

} // namespace vk
