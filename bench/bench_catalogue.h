#pragma once

#include "sources/catalogue.h"

namespace vkbench {

// The catalogue the cache and restore benchmarks work on: 50k channels, 40k
// movies, 10k series with Xtream-style addresses and attributes (three more
// attributes a record when rich).
vk::ParsedPlaylistPtr makeCatalogue(bool richAttributes);

} // namespace vkbench
