#pragma once

namespace pw {

// True when the X display's OpenGL comes from a software rasteriser (no GPU
// driver: a virtual machine, a remote session, a headless server), as far as
// EGL tells; false when it cannot tell.
bool x11_gl_is_software();

// With a software rasteriser, the engine's painting of its tiles through OpenGL
// costs more than painting them on the CPU: on such a display the web view
// paints on the CPU (its layers are still composited). A choice already in the
// environment is kept.
void choose_web_drawing_mode();

}  // namespace pw
