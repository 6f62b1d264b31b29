/*
 * Plays the click through a function installed by tests when one is set, and otherwise through
 * libcanberra, loaded on the first real click. While a test function is set, the library is not
 * touched.
 */
#include "ui/click_sound.h"

#include <QLibrary>

namespace vk {

namespace {

// A function-local static, so the hook exists before its first use whatever the order of static
// initialisation.
std::function<void()> &testPlayer()
{
    static std::function<void()> player;
    return player;
}

// libcanberra's C interface, looked up at run time: the library is optional.
struct Canberra {
    using Create = int (*)(void **context);
    using Play = int (*)(void *context, unsigned id, ...);
    void *context = nullptr;
    Play play = nullptr;

    // If the library is absent, a symbol is missing or the context cannot be made, both members
    // stay null and play() stays silent.
    Canberra()
    {
        QLibrary library(QStringLiteral("canberra"), 0);
        if (!library.load())
            return;
        auto create = reinterpret_cast<Create>(library.resolve("ca_context_create"));
        play = reinterpret_cast<Play>(library.resolve("ca_context_play"));
        if (!create || !play || create(&context) != 0) {
            context = nullptr;
            play = nullptr;
        }
    }
};

} // namespace

void ClickSound::play()
{
    if (testPlayer()) {
        testPlayer()();
        return;
    }
    // Built once, on the first click that reaches it; a failed load is not tried again.
    static Canberra canberra;
    if (canberra.play)
        canberra.play(canberra.context, 0, "event.id", "button-pressed", static_cast<const char *>(nullptr));
}

void ClickSound::setPlayerForTests(std::function<void()> player)
{
    testPlayer() = std::move(player);
}

} // namespace vk
