// The initials shown where a channel has no usable logo.
#include "screens/live_tv/image_fallback.h"

#include <gtest/gtest.h>

using namespace vk;

TEST(ImageFallback, InitialsOfTheFirstTwoWords)
{
    const std::pair<QString, QString> cases[] = {
        {"city sports live", "CS"},
        {"   ", ""},
        {"", ""},
        {"bbc", "B"},
        {"  news \t\n  one  ", "NO"},
        // A combining accent stays with its letter.
        {QString::fromUtf8("e\u0301cole tv"), QString::fromUtf8("\u00c9T").normalized(QString::NormalizationForm_D)},
        // A flag is two code points (four UTF-16 units) but one character.
        {QString::fromUtf8("\U0001F1EB\U0001F1F7 france info"), QString::fromUtf8("\U0001F1EB\U0001F1F7F")},
        {QString::fromUtf8("قناة الجزيرة"), QString::fromUtf8("قا")},
        // Punctuation is no initial: a bracket or a dash is passed over.
        {"5 (720p)", "57"},
        {"BBC - News", "BN"},
        {"\"Cine\" +Plus", "C+"},
        {"((( )))", ""},
    };
    for (const auto &[name, initials] : cases)
        EXPECT_EQ(ImageFallback::initials(name), initials) << name.toStdString();
}
