// The tree reader of short Xtream replies (account, details, categories):
// any reply gives a tree or a FormatError, and every value has a text form.
#include "base/errors.h"
#include "fuzz_support.h"
#include "sources/xtream_json.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv);
    return 0;
}

namespace {
// Depth-first without recursion: a deep input must not stop the harness itself.
void visitAll(const vk::xtream::JsonNode &root)
{
    std::vector<const vk::xtream::JsonNode *> pending{&root};
    while (!pending.empty()) {
        const vk::xtream::JsonNode *node = pending.back();
        pending.pop_back();
        if (node->isObject()) {
            for (const auto &[name, value] : node->members) {
                (void)node->member(name);
                pending.push_back(&value);
            }
        } else if (node->isArray()) {
            for (const auto &item : node->items)
                pending.push_back(&item);
        } else {
            (void)vk::xtream::isUsable(node->scalar);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vk::xtream;
    try {
        const JsonNode root = readTree(vkfuzz::bytes(data, size));
        visitAll(root);
        (void)textOf(&root);
        if (root.isObject())
            (void)firstString({root.member("user_info"), root.member("info"), root.member("name")});
    } catch (const vk::FormatError &) {
    }
    return 0;
}
