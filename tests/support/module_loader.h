// Loads the built module at run time and looks up its exported names, the way
// a host does. Test support code, so it may use the OS loader directly.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class ModuleLoader {
public:
    explicit ModuleLoader(const std::string &path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~ModuleLoader() {
        if (!handle_) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    ModuleLoader(const ModuleLoader &) = delete;
    ModuleLoader &operator=(const ModuleLoader &) = delete;

    bool loaded() const { return handle_ != nullptr; }

    void *symbol(const char *name) const {
        if (!handle_) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

    template <class T>
    T get(const char *name) const {
        return reinterpret_cast<T>(symbol(name));
    }

private:
    void *handle_ = nullptr;
};
