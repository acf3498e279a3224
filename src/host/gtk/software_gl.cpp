/*
 * Asks EGL which device serves the X display and, if that is a software rasteriser, sets an
 * environment variable that makes the web view paint on the CPU. The variable only reaches code
 * that reads it later, so the choice has to be made before the web engine starts. A missing
 * extension, function, display or device gives "not software" and leaves the environment as it
 * was.
 */
#include "host/gtk/software_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace pw {
namespace {

// Finds a whole word in a space-separated list. Searching "EGL_EXT_device_query" hits
// "EGL_EXT_device_query_name" first, sees '_' after it and looks further. A null list, which EGL
// returns on failure, holds nothing.
bool has_extension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

bool x11_gl_is_software() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_extension(client, "EGL_EXT_platform_x11") || !has_extension(client, "EGL_EXT_device_query")) return false;
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    auto display_attrib = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
    auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!get_display || !display_attrib || !device_string) return false;
    // EGL opens the display named by DISPLAY itself.
    EGLDisplay display = get_display(EGL_PLATFORM_X11_EXT, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    EGLAttrib device = 0;
    bool software = false;
    if (display_attrib(display, EGL_DEVICE_EXT, &device) && device) {
        software = has_extension(device_string(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS),
                                 "EGL_MESA_device_software");
    }
    eglTerminate(display);
    return software;
}

void choose_web_drawing_mode() {
    // Any value already set, even an empty one, counts as a choice and also spares the EGL probe.
    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
    if (x11_gl_is_software()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace pw
