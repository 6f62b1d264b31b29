#pragma once

// The C-level meeting point of the host program and the app library. The
// host loads the library at run time, so nothing but these plain structures
// and the one entry symbol crosses between them.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VK_HOST_BRIDGE_VERSION 1u
#define VK_APP_ENTRY_SYMBOL "velmora_app_entry"

#if defined(_WIN32)
#define VK_APP_EXPORT __declspec(dllexport)
#else
#define VK_APP_EXPORT __attribute__((visibility("default")))
#endif

// Answers one message exactly once; an empty answer means "not implemented".
typedef void (*VkReplyFn)(void *replyData, const unsigned char *bytes, size_t size);
typedef void (*VkMessageHandlerFn)(void *handlerData, const unsigned char *bytes, size_t size, VkReplyFn reply,
                                   void *replyData);

// A messenger keyed by channel name. Both sides call it on the main thread.
typedef struct VkMessenger {
    void *context;
    void (*send)(void *context, const char *channel, const unsigned char *bytes, size_t size, VkReplyFn reply,
                 void *replyData);
    // A null handler removes the channel's handler.
    void (*setMessageHandler)(void *context, const char *channel, VkMessageHandlerFn handler, void *handlerData);
} VkMessenger;

typedef struct VkHostContext {
    unsigned version; // VK_HOST_BRIDGE_VERSION
    // The command-line arguments after the program name, as UTF-8 texts.
    int argc;
    const char *const *argv;
    // The host's messenger; its channels are installed before the entry runs.
    const VkMessenger *messenger;
    // The native plug-ins the host registered, in registration order.
    int pluginCount;
    const char *const *plugins;
    void *host;
    // The app's view has its first page: the host shows its window.
    void (*firstFrame)(void *host);
    // The start failed after the entry returned its view: the host reports
    // `message` on stderr and ends with a non-zero code.
    void (*startFailed)(void *host, const char *message);
} VkHostContext;

// Returns the app's view (a QWidget*), which the host adopts as its window's
// content, or null when the app cannot start (the reason is on stderr).
typedef void *(*VkAppEntryFn)(const VkHostContext *host);

#ifdef __cplusplus
}
#endif
