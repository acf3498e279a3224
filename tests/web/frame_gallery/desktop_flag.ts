// The window bar shows only in the desktop program; the fake host stands in for it. Set in
// a module imported before the frame's own, because the page's policy runs no inline script
// and the frame reads the flag as its modules load.
(globalThis as { __PLUMWEFT_DESKTOP__?: boolean }).__PLUMWEFT_DESKTOP__ = true;
export {};
