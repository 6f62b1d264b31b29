#pragma once

#include <QString>

#include <optional>

namespace vk {

// The three sections of a library hub, in the order of their pages (the
// index is the page's position in the hub).
enum class MediaLibrarySection { live, movies, series };

inline constexpr MediaLibrarySection mediaLibrarySections[] = {MediaLibrarySection::live, MediaLibrarySection::movies,
                                                               MediaLibrarySection::series};

int mediaLibrarySectionIndex(MediaLibrarySection section);
// "MediaLibrarySection." and the member name.
QString mediaLibrarySectionText(MediaLibrarySection section);
// The section at an index, none outside 0 to 2.
std::optional<MediaLibrarySection> mediaLibrarySectionAt(int index);

} // namespace vk
