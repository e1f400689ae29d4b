#pragma once

// Libraries opened when a part first needs them rather than with the program, so that their
// loading does not delay the window: the sound's, the score files', listening's. Only their
// headers are used at build time; their functions are looked up by name into a table.

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace API {

// Opens the library of file name file (as Debian names it, "libpulse.so.0"); null, and the
// loader's words, when it cannot be had.
inline void *OpenLibrary(const char *file, std::string &why)
{
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        why = dlerror();
    return handle;
}

// One of the library's functions, by its name; false, and why, when it has none.
template <typename Function>
bool Resolve(void *handle, const char *file, const char *name, Function &function, std::string &why)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        why = std::string("no ") + name + " in " + file;
    return function != nullptr;
}

// A table of functions filled in once, from any thread, by load(table, why); the same table
// ever after, or null and why when load could not fill it. Each caller's load is a type of
// its own, and so has a table of its own.
template <typename Functions, typename Load> const Functions *OpenOnce(std::string &why, Load load)
{
    static Functions functions;
    static std::string failure;
    static bool opened = false;
    static std::once_flag once;
    std::call_once(once, [&load] { opened = load(functions, failure); });
    if (!opened) {
        why = failure;
        return nullptr;
    }
    return &functions;
}

} // namespace API
