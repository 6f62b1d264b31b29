// Linked into the programs of the sanitizer build only (see lsan.supp): a
// dlclose that leaves Mesa's GL drivers (the dri/ folder) mapped until the
// process ends. Every other library is closed as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void *handle)
{
    static int (*next)(void *);
    if (!next)
        *(void **)&next = dlsym(RTLD_NEXT, "dlclose");
    struct link_map *map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && strstr(map->l_name, "/dri/"))
        return 0;
    return next(handle);
}
